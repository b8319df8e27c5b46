// The client's state file: format, protected token, fall-backs for damaged or partial files.
#include "client_api/client.h"
#include "client_api/client_platform.h"
#include "client_test_support.h"
#include "loomwright/platform/none/none_platform.h"
#include "scripted_server.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace quaystone;
using tallowmere::ordered_json;

namespace {

// Follows the login state between client memory and the JSON file on disk. Clients write the file
// when they are built or their token changes, and from_saved_state and load_state read it back;
// the tests compare raw bytes or parsed JSON with what the client reports. Clients within one test
// usually share a path, so the order in which they are built matters: each starts from what the
// one before left there. Damaged, altered and oversized files are prepared by hand before loading,
// and no test contacts a server.
const QString TOKEN = QStringLiteral("tok-secret-7f3a9c01");

// ASSERT_TRUE needs a function returning void and leaves only this helper when it fails, so the
// calling test still continues.
void write_file(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(tallowmere::write_file_atomic(path, bytes));
}

TEST(ClientState, FileHoldsOrderedKeysAndAProtectedToken) {
    TempStateFile state;
    // The override wins over the address passed to the constructor, and its trailing slash is cut.
    BaseUrlOverride url(QStringLiteral("https://api.example.test/"));
    QuaystoneClient client(QStringLiteral("https://ignored.example"), QStringLiteral(" dev-1 "), TOKEN, 20.0,
                           state.path());
    EXPECT_EQ(client.base_url(), QStringLiteral("https://api.example.test"));
    const QString text = QString::fromUtf8(state.bytes());
    // The pattern fixes the key order, the two-space indent, the trimmed device id and the token's
    // prefix. The sealed part is matched only as base64 text, and load_state below shows that it
    // can be turned back into the token.
    const QRegularExpression shape(QStringLiteral(
        "^\\{\\n  \"base_url\": \"https://api.example.test\",\\n  \"device_id\": \"dev-1\",\\n"
        "  \"token\": \"protected:v1:[A-Za-z0-9+/=]+\"\\n\\}$"));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
    EXPECT_FALSE(text.contains(TOKEN));

    const QuaystoneClientState loaded = load_state(state.path());
    EXPECT_EQ(loaded.token, TOKEN);
    EXPECT_EQ(loaded.device_id, QStringLiteral("dev-1"));
}

TEST(ClientState, PlainTokenIsAcceptedAndWrittenBackProtected) {
    TempStateFile state;
    write_file(state.path(), R"({"device_id": "dev-2", "token": "  plain-token-0001 "})");
    // Loading alone must replace the clear token in the file, as no other call comes before the
    // byte check.
    QuaystoneClient client = QuaystoneClient::from_saved_state(state.path());
    EXPECT_EQ(client.token(), QStringLiteral("plain-token-0001"));
    EXPECT_EQ(client.device_id(), QStringLiteral("dev-2"));
    EXPECT_FALSE(state.bytes().contains("plain-token-0001"));
    EXPECT_EQ(load_state(state.path()).token, QStringLiteral("plain-token-0001"));
}

TEST(ClientState, ANewClientWithoutTokenLogsTheFileOut) {
    TempStateFile state;
    // An unnamed client is destroyed at the end of the statement; only the file it wrote is of use
    // here.
    QuaystoneClient(QString(), QStringLiteral("dev-3"), TOKEN, 20.0, state.path());
    QuaystoneClient kept = QuaystoneClient::from_saved_state(state.path());
    EXPECT_EQ(kept.token(), TOKEN);
    // Passing no token to the constructor means logged out and overwrites the saved one, whereas
    // from_saved_state above kept it. The empty device id is filled from the file.
    QuaystoneClient fresh(QString(), QString(), std::nullopt, 20.0, state.path());
    EXPECT_EQ(fresh.device_id(), QStringLiteral("dev-3"));
    EXPECT_TRUE(state.json().at("token").is_null());
}

TEST(ClientState, MissingOrDamagedDeviceIdIsDerivedOnceAndKept) {
    // A blank id, broken JSON, JSON that is not an object and, for the empty entry, no file
    // written at all.
    const std::vector<QByteArray> contents = {R"({"device_id": "   ", "token": null})", "not json {",
                                              "[1, 2]", ""};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.toStdString());
        TempStateFile state;
        if (!content.isEmpty()) write_file(state.path(), content);
        QuaystoneClient first = QuaystoneClient::from_saved_state(state.path());
        // No hardware identifiers on this system: a random version-4 UUID in 32 hex digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first.device_id()).hasMatch())
            << first.device_id().toStdString();
        // The version digit follows the first 8 + 4 hex digits of a UUID, which is index 12 once
        // the dashes are gone.
        EXPECT_EQ(first.device_id().at(12), QLatin1Char('4'));
        EXPECT_FALSE(first.is_authenticated());
        EXPECT_EQ(QString::fromStdString(state.json().at("device_id").get<std::string>()), first.device_id());
        // The new id is random, so a second load can match it only by reading the saved value.
        EXPECT_EQ(QuaystoneClient::from_saved_state(state.path()).device_id(), first.device_id());
    }
}

TEST(ClientState, TokenChangesAreSavedAtOnce) {
    TempStateFile state;
    QuaystoneClient client(QString(), QStringLiteral("dev-4"), std::nullopt, 20.0, state.path());
    client.set_token(QStringLiteral("  tok-set-000000001 "));
    EXPECT_EQ(load_state(state.path()).token, QStringLiteral("tok-set-000000001"));
    // A token of blanks is empty after trimming and acts as a logout.
    client.set_token(QStringLiteral("   "));
    EXPECT_FALSE(client.is_authenticated());
    EXPECT_TRUE(state.json().at("token").is_null());

    // A token is set first so that the null below is shown to come from clear_state.
    client.set_token(TOKEN);
    client.clear_state(/*keep_device_id=*/false);
    EXPECT_NE(client.device_id(), QStringLiteral("dev-4"));
    EXPECT_TRUE(state.json().at("token").is_null());
    EXPECT_EQ(load_state(state.path()).device_id, client.device_id());

    // With auto_persist off, neither building the client nor changing its token may write. The
    // file therefore still names the previous client's device and not dev-5.
    QuaystoneClient quiet(QString(), QStringLiteral("dev-5"), TOKEN, 20.0, state.path(), /*auto_persist=*/false);
    quiet.set_token(std::nullopt);
    EXPECT_EQ(state.json().at("device_id"), client.device_id().toStdString());
}

TEST(ClientState, TamperedProtectedTokenReadsAsLoggedOut) {
    TempStateFile state;
    QuaystoneClient(QString(), QStringLiteral("dev-6"), TOKEN, 20.0, state.path());
    ordered_json json = state.json();
    std::string sealed = json.at("token").get<std::string>();
    // Flip one bit of a sealed byte (not a base64 character, which may carry only padding bits).
    const std::string prefix = "protected:v1:";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    ASSERT_EQ(sealed.rfind(prefix, 0), 0u) << sealed;
    QByteArray blob = QByteArray::fromBase64(QByteArray::fromStdString(sealed.substr(prefix.size())));
    ASSERT_GT(blob.size(), 8);
    // XOR with 1 turns, for example, 0x41 into 0x40. Length and encoding stay valid, so the change
    // can be noticed only when the token is unsealed.
    blob[blob.size() / 2] = static_cast<char>(blob[blob.size() / 2] ^ 0x01);
    sealed = prefix + blob.toBase64().toStdString();
    json["token"] = sealed;
    ASSERT_TRUE(tallowmere::write_json_atomic(state.path(), json));
    const QuaystoneClientState loaded = load_state(state.path());
    // A token that cannot be unsealed is dropped without an exception, and the device id beside it
    // survives.
    EXPECT_FALSE(loaded.token.has_value());
    EXPECT_EQ(loaded.device_id, QStringLiteral("dev-6"));
}

// Data protection that always fails (a broken key store, another user's profile).
class NoProtection : public loomwright::platform::NoneDataProtection {
public:
    explicit NoProtection(const std::string& key_dir) : NoneDataProtection(counters_, key_dir) {}

protected:
    // Only sealing fails; the rest of the backend is inherited.
    std::string do_protect(const std::string&) override {
        throw loomwright::platform::DataProtectionError("no key");
    }

private:
    loomwright::platform::CallCounters counters_;  // only its address is taken before it is built
};

TEST(ClientState, WithoutDataProtectionTheTokenIsNeverWrittenInClear) {
    TempStateFile state;
    const ClientPlatform usual = client_platform();
    // The platform setting outlives this test, so the usual one is kept and put back. The client
    // is built in between because its constructor does the saving that has to meet the failure.
    use_client_platform({std::make_shared<NoProtection>(state.dir.path().toStdString()), usual.system});
    QuaystoneClient client(QString(), QStringLiteral("dev-7"), TOKEN, 20.0, state.path());
    use_client_platform(usual);
    EXPECT_TRUE(client.is_authenticated());
    // The login works on in memory while the file gets a null token, not the readable one.
    EXPECT_TRUE(state.json().at("token").is_null());
    EXPECT_FALSE(state.bytes().contains(TOKEN.toUtf8()));
}

}  // namespace

TEST(ClientState, ReadingNeverDestroysTheFile) {
    TempStateFile state;
    QuaystoneClient(QString(), QStringLiteral("device-keep-0001"), QStringLiteral("token-kept-across-runs"), 5.0,
                    state.path());
    // Keys written by someone else stay, in their order, after the client's own three.
    ordered_json with_extra = state.json();
    with_extra["console_note"] = "保留";
    with_extra["z_first_seen"] = 1.5;
    ASSERT_TRUE(tallowmere::write_json_atomic(state.path(), with_extra));
    QuaystoneClient client = QuaystoneClient::from_saved_state(state.path());
    // Saving the new token has to merge it into the existing file; writing just the client's own
    // keys would lose the two added above.
    client.set_token(QStringLiteral("token-after-login"));
    ordered_json saved = state.json();
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"base_url", "device_id", "token", "console_note", "z_first_seen"}));
    EXPECT_EQ(saved["console_note"], "保留");

    // A state file that is there but cannot be read (here: too big to be a state file) is left
    // as it is by a client built from it.
    {
        // WriteOnly empties the file and resize then grows it to one byte over the limit. The
        // enclosing block closes it before the client looks.
        QFile f(state.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(tallowmere::MAX_JSON_FILE_BYTES + 1));
    }
    const QuaystoneClient unread = QuaystoneClient::from_saved_state(state.path());
    EXPECT_FALSE(unread.is_authenticated());
    // The unchanged size shows that building the client wrote nothing over a file it could not
    // read.
    EXPECT_EQ(QFileInfo(state.path()).size(), tallowmere::MAX_JSON_FILE_BYTES + 1);
}
