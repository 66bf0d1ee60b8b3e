/*
 * Hands arrived bytes to the line before dropping a closed connection.
 */
#include "lines/ssh/ssh_channel.h"

void SshChannel::pump() {
    connection_.pump();
    std::string& arrived = connection_.input();
    take_input(arrived);
    arrived.clear();
    if (connection_.gone()) drop();
}
