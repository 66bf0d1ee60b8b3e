#include "editor/password_change.h"

#include <cstring>
#include <string_view>

#include "editor/cp437_text.h"
#include "editor/edit_line.h"
#include "editor/main_screen.h"
#include "editor/saved_box.h"
#include "host/host_services.h"
#include "host/records.h"
#include "screen/line_input.h"
#include "screen/markup.h"

namespace {

constexpr uint8_t MASK = 15;  // the sun symbol of code page 437

constexpr Cp437Text check_old{u8"%50, 8%@52@√"};
constexpr Cp437Text check_new{u8"%50, 9%@52@√"};
constexpr Cp437Text check_verify{u8"%50,10%@52@√"};

constexpr char WRONG_PASSWORD[] = "%18, 8%@63@           Wrong Passwort entered            ";
constexpr char ABORTED[] = "%18, 8%@63@                 ABORTED...                  ";
constexpr char NOT_CHANGED[] = "%18,10%@48@     Password @52@NOT @48@changed ! Press ENTER      ";
constexpr char CHANGED[] = "%18, 9%@48@Password changed... Press ENTER to continue !";

void ask(uint8_t row, uint8_t max_len) {
    edit_buffer[0] = '\0';
    edit_line(37, row, max_len, 12, 31, INPUT_PASSWORD, MASK);
}

// Draws the box again over the prompts and entries, then the message.
void tell(const char* first, const char* second) {
    draw_frame(FRAME_CYAN, 5);
    print_markup(first, 0);
    if (second != nullptr) print_markup(second, 0);
}

// The steps up to the message; the record changes only at the end.
void run_steps() {
    RecordText password = host_data_block.current_user->password();

    ask(8, 12);
    if (std::string_view(edit_buffer) != password.view() || edit_result == 27) {
        tell(WRONG_PASSWORD, NOT_CHANGED);
        return;
    }
    print_markup(check_old.c_str(), 0);

    ask(9, 16);
    if (edit_buffer[0] == '\0' || edit_result == 27) {
        tell(ABORTED, NOT_CHANGED);
        return;
    }
    print_markup(check_new.c_str(), 0);
    char new_password[17];
    std::memcpy(new_password, edit_buffer, sizeof new_password);

    // Esc needs no test: it leaves the entry empty, and the new one is not.
    ask(10, 16);
    bool same = std::strcmp(edit_buffer, new_password) == 0;
    std::memset(new_password, 0, sizeof new_password);
    if (!same) {
        tell(ABORTED, NOT_CHANGED);
        return;
    }
    print_markup(check_verify.c_str(), 0);
    store_text(password, edit_buffer);
    tell(CHANGED, nullptr);
}

}  // namespace

void change_password() {
    SavedBox box(15, 6, 65, 15);
    if (!box.saved()) return;
    draw_frame(FRAME_CYAN, 5);
    print_markup("%17, 8%@48@Enter @52@OLD @48@Password:", 0);
    print_markup("%17, 9%@48@Enter @52@NEW @48@Password:", 0);
    print_markup("%17,10%@52@Verify@48@ Password   :", 0);
    run_steps();
    // The typed passwords are of no further use.
    std::memset(edit_buffer, 0, sizeof edit_buffer);
    wait_key();
    box.restore();
}
