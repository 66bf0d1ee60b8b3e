// The boards of [[rlogin.boards]] as a door server's connection meets
// them: at the accept by its address alone (the server's group and cap),
// in the node by its address and the secret it gave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lines/server/node_server.h"
#include "system/system_config.h"

// The boards that list `host`: one group named after them, with their caps
// together (two boards on one machine share its connections); none, with
// the reason, for an address that no board lists.
NodeServer::Admission admit_board_address(const std::vector<RloginBoardRow>& boards,
                                          const std::string& host);

// Whether two secrets are the same, in a time that does not tell how much
// of one matches the other or how long the right one is.
bool same_secret(std::string_view given, std::string_view right);

// The board that lists `host` and whose secret (code page 437) `secret`
// is, or none; `listed` says whether any board lists the address.  Every
// listing board's secret is compared, so the time taken does not tell
// which one was right either.
const RloginBoardRow* find_board(const std::vector<RloginBoardRow>& boards,
                                 std::string_view host, std::string_view secret, bool& listed);
