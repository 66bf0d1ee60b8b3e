#include "system/one_time_codes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "system/code_key.h"
#include "tests/support/temp_dir.h"

namespace {

// RFC 6238's SHA-1 test vectors: its secret, each time, the step the time
// falls in and the eight-digit code.  Authenticator apps show the last six
// of them.
const std::string RFC_SECRET = "12345678901234567890";
struct Vector {
    std::time_t time;
    int64_t step;
    const char* code;
};
const Vector RFC_VECTORS[] = {
    {59, 1, "94287082"},
    {1111111109, 0x23523EC, "07081804"},
    {1111111111, 0x23523ED, "14050471"},
    {1234567890, 0x273EF07, "89005924"},
    {2000000000, 0x3F940AA, "69279037"},
    {20000000000, 0x27BC86AA, "65353130"},
};

}  // namespace

TEST(OneTimeCodes, RfcVectorsForTheStepTheDigitsAndTheWindow) {
    EXPECT_EQ(base32_encode(RFC_SECRET), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    for (const Vector& v : RFC_VECTORS) {
        SCOPED_TRACE(v.time);
        EXPECT_EQ(totp_step(v.time), v.step);
        EXPECT_EQ(totp_code(RFC_SECRET, v.step, 8), v.code);
        std::string six = std::string(v.code).substr(2);
        EXPECT_EQ(totp_code(RFC_SECRET, v.step), six);
        // One step of skew either way, no more.
        EXPECT_EQ(totp_match(RFC_SECRET, six, v.time), v.step);
        EXPECT_EQ(totp_match(RFC_SECRET, six, v.time + TOTP_STEP_SECONDS), v.step);
        EXPECT_EQ(totp_match(RFC_SECRET, six, v.time - TOTP_STEP_SECONDS), v.step);
        EXPECT_FALSE(totp_match(RFC_SECRET, six, v.time + 2 * TOTP_STEP_SECONDS));
        EXPECT_FALSE(totp_match(RFC_SECRET, six, v.time - 2 * TOTP_STEP_SECONDS));
        // The secret as an app is given it works the same.
        std::optional<std::string> decoded = base32_decode(base32_encode(RFC_SECRET));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(totp_match(*decoded, six.substr(0, 3) + " " + six.substr(3), v.time), v.step);
        // The eight digits, or a wrong one, are no code.
        EXPECT_FALSE(totp_match(RFC_SECRET, v.code, v.time));
        std::string wrong = six;
        wrong[5] = char(wrong[5] == '9' ? '0' : wrong[5] + 1);
        EXPECT_FALSE(totp_match(RFC_SECRET, wrong, v.time));
    }
    EXPECT_EQ(totp_step(0), 0);
    EXPECT_EQ(totp_step(29), 0);
    EXPECT_EQ(totp_step(30), 1);
    EXPECT_EQ(totp_step(-1), -1);
}

TEST(OneTimeCodes, NowsCodeIsTakenAndWhatIsNoCodeIsNot) {
    std::string secret = new_totp_secret();
    std::time_t now = 1700000000;
    std::string code = totp_code(secret, totp_step(now));
    EXPECT_EQ(totp_match(secret, code, now), totp_step(now));
    EXPECT_FALSE(totp_match(secret, "", now));
    EXPECT_FALSE(totp_match(secret, "12345a", now));
}

TEST(Base32, RfcVectorsAndWhatCallersType) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "MY"}, Case{"fo", "MZXQ"}, Case{"foo", "MZXW6"},
                          Case{"foob", "MZXW6YQ"}, Case{"fooba", "MZXW6YTB"},
                          Case{"foobar", "MZXW6YTBOI"}}) {
        EXPECT_EQ(base32_encode(c.bytes), c.text);
        EXPECT_EQ(base32_decode(c.text), std::string(c.bytes));
    }
    struct Typed {
        const char* text;
        std::optional<std::string> bytes;
    };
    for (const Typed& t : {Typed{"mzxw6ytboi", "foobar"}, Typed{"MZXW 6YTB-OI", "foobar"},
                           Typed{"MZXW6YQ=", "foob"}, Typed{"MZXW6===", "foo"},
                           Typed{"MZXW1", std::nullopt}, Typed{"MZXW0", std::nullopt},
                           Typed{"M", std::nullopt}, Typed{"MZX", std::nullopt},
                           Typed{"MZXW6Y", std::nullopt}, Typed{"MY=A", std::nullopt}}) {
        EXPECT_EQ(base32_decode(t.text), t.bytes) << t.text;
    }
}

TEST(OneTimeCodes, TheAddressAnAppEnrolsFrom) {
    EXPECT_EQ(totp_uri("Pelorand BBS", "Anna Berg", RFC_SECRET),
              "otpauth://totp/Pelorand%20BBS:Anna%20Berg?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
              "&issuer=Pelorand%20BBS");
    EXPECT_EQ(totp_uri("Ä&B", "x:y", "f"),
              "otpauth://totp/%C3%84%26B:x%3Ay?secret=MY&issuer=%C3%84%26B");
    EXPECT_EQ(new_totp_secret().size(), TOTP_SECRET_BYTES);
    EXPECT_NE(new_totp_secret(), new_totp_secret());
}

TEST(CodeKey, MadeOnceOnlyForItsOwnerAndSealsForItselfAlone) {
    TempDir dir;
    TempDir other_dir;
    EXPECT_FALSE(CodeKey::load(dir.path));
    CodeKey key = CodeKey::load_or_create(dir.path);
    struct stat st {};
    ASSERT_EQ(::stat(code_key_path(dir.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    std::string file = read_file(code_key_path(dir.path));

    std::string secret = new_totp_secret();
    std::string sealed = key.seal(secret);
    EXPECT_EQ(sealed.find(secret), std::string::npos);
    EXPECT_NE(key.seal(secret), sealed) << "each seal has a nonce of its own";
    EXPECT_EQ(CodeKey::load_or_create(dir.path).open(sealed), secret) << "the same key again";
    EXPECT_EQ(read_file(code_key_path(dir.path)), file);
    EXPECT_FALSE(CodeKey::load_or_create(other_dir.path).open(sealed)) << "another board's key";
    for (size_t at : {size_t(0), size_t(30), sealed.size() - 1}) {
        std::string changed = sealed;
        changed[at] = char(changed[at] ^ 1);
        EXPECT_FALSE(key.open(changed)) << "byte " << at;
    }
    EXPECT_FALSE(key.open(sealed.substr(0, 20)));

    // Hashes of the recovery codes need the key too.
    std::string hash = key.recovery_hash("ABCDEFGHIJ");
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(CodeKey::load_or_create(dir.path).recovery_hash("ABCDEFGHIJ"), hash);
    EXPECT_NE(key.recovery_hash("ABCDEFGHIK"), hash);
    EXPECT_NE(CodeKey::load_or_create(other_dir.path).recovery_hash("ABCDEFGHIJ"), hash);

    ::chmod(code_key_path(dir.path).c_str(), 0640);
    EXPECT_THROW(CodeKey::load(dir.path), std::runtime_error) << "others may read it";
    ::chmod(code_key_path(dir.path).c_str(), 0600);
    write_file(code_key_path(other_dir.path), "short");
    ::chmod(code_key_path(other_dir.path).c_str(), 0600);
    EXPECT_THROW(CodeKey::load_or_create(other_dir.path), std::runtime_error);
}

TEST(RecoveryCodes, TenOfTheirOwnInTheFormTheyAreTypedIn) {
    std::vector<std::string> codes = new_recovery_codes();
    ASSERT_EQ(codes.size(), RECOVERY_CODES);
    std::set<std::string> unique(codes.begin(), codes.end());
    EXPECT_EQ(unique.size(), RECOVERY_CODES);
    for (const std::string& code : codes) {
        EXPECT_EQ(recovery_code_form(code), code);
        std::string shown = shown_recovery_code(code);
        EXPECT_EQ(shown.size(), RECOVERY_CODE_LENGTH + 1);
        EXPECT_EQ(recovery_code_form(shown), code);
    }
    struct Typed {
        const char* text;
        std::optional<std::string> form;
    };
    for (const Typed& t : {Typed{"abcde-fghij", "ABCDEFGHIJ"}, Typed{" ABCDE FGHIJ ", "ABCDEFGHIJ"},
                           Typed{"ABCDEFGHI1", std::nullopt}, Typed{"ABCDEFGHI", std::nullopt},
                           Typed{"ABCDEFGHIJK", std::nullopt}, Typed{"123456", std::nullopt}}) {
        EXPECT_EQ(recovery_code_form(t.text), t.form) << t.text;
    }
}
