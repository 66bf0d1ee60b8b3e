// The enrolment's QR code as a phone's camera sees it: drawn on the host's
// screen, pictured as `pelorand snapshot` pictures a screen, and read back
// by Debian's zbarimg.
#include "call/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/screen_png.h"
#include "system/one_time_codes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// What zbarimg reads in the picture; empty when it reads nothing.
std::string decoded(const std::string& png) {
    std::string command = "zbarimg --quiet --raw " + png + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

TEST(QrCode, TheEnrolmentsAddressIsReadBackFromTheScreensPicture) {
    TempDir dir;
    struct Case {
        const char* issuer;
        const char* account;
    };
    for (const Case& c : {Case{"Pelorand BBS", "Anna Berg"},
                          Case{"Harbour BBS", "J\xc3\xbcrgen M\xc3\xbcller"}}) {
        SCOPED_TRACE(c.account);
        std::string uri = totp_uri(c.issuer, c.account, new_totp_secret());
        QrModules code = qr_modules(uri);
        ASSERT_GT(code.size, 0);
        ASSERT_LE(qr_rows(code), 25) << "fits the form's rows";
        TestHost host;
        host.screen.reset();
        host_set_color(0x1E);  // the caller's colours: the code draws its own
        host_print("\f");
        draw_qr(code, 1, 1);
        EXPECT_EQ(host.screen.color(), 7);
        EXPECT_EQ(host.screen.cell(1, 1).attr, 0x70) << "dark on light";
        EXPECT_EQ(host.screen.cell(qr_columns(code) + 1, 1).attr, 0x1E) << "nothing beside it";
        std::string png = dir / "qr.png";
        write_screen_png(screen_cells(host.screen), png);
        EXPECT_EQ(decoded(png), uri);
    }
}

TEST(QrCode, QuietZoneOfTwoModulesAndHalfBlocks) {
    QrModules code = qr_modules("otpauth://totp/x:y?secret=MY");
    ASSERT_GT(code.size, 0);
    EXPECT_EQ(qr_columns(code), code.size + 4);
    EXPECT_EQ(qr_rows(code), (code.size + 5) / 2);
    TestHost host;
    host_print("\f");
    draw_qr(code, 5, 3);
    for (int c = 5; c < 5 + qr_columns(code); ++c) {
        EXPECT_EQ(host.screen.cell(c, 3).ch, ' ') << "the top quiet rows, column " << c;
    }
    // The finder pattern's top left corner, from column 5 + 2 and row
    // 3 + 1: modules (0,0) and (0,1) dark, a full block; (1,0) dark above
    // (1,1) light, the upper half; its bottom row (0,6) above the light
    // separator (0,7), the upper half again.
    EXPECT_EQ(host.screen.cell(7, 4).ch, 0xDB);
    EXPECT_EQ(host.screen.cell(8, 4).ch, 0xDF);
    EXPECT_EQ(host.screen.cell(7, 7).ch, 0xDF);
    EXPECT_EQ(host.screen.cell(4, 4).ch, ' ') << "left of the code untouched";
}
