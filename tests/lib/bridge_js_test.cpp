/*
 * Checks the texts that pass between the page and the host. A message from the page must carry the
 * host's secret before its command and arguments are handed on; answers go back in an envelope and
 * events as a script call. The injected script ties these together, as it holds the secret, the
 * permitted origin and the way to post. All of it is tested on strings, without a web view.
 */
#include "lib/bridge_js.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tidemoor;

TEST(Bridge, SecretIsFreshAnd256Bits) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string s = bridge::make_secret();
        // 64 hexadecimal digits of 4 bits each make the 256 bits.
        EXPECT_EQ(s.size(), 64u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
        seen.insert(s);
    }
    // A repeated secret would be stored once and leave the set smaller than the number of rounds.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Bridge, MessagesWithoutTheSecretAreDropped) {
    const std::string secret(64, 'a');
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        const char* cmd;
        const char* args;
    };
    // The rejected secrets differ by content, by length in both directions and by type, so a
    // comparison of a common prefix alone would fail here. Accepted arguments stay as text: 1.0
    // must not turn into 1.
    const Case cases[] = {
        {"valid", R"({"secret":")" + secret + R"(","cmd":"app_version","args":"{\"a\":1.0}"})",
         true, "app_version", R"({"a":1.0})"},
        {"no args", R"({"secret":")" + secret + R"(","cmd":"quit"})", true, "quit", ""},
        {"no secret", R"({"cmd":"quit","args":""})", false, "", ""},
        {"empty secret", R"({"secret":"","cmd":"quit","args":""})", false, "", ""},
        {"wrong secret", R"({"secret":")" + std::string(64, 'b') + R"(","cmd":"quit"})", false, "",
         ""},
        {"prefix of the secret", R"({"secret":")" + secret.substr(0, 63) + R"(","cmd":"quit"})",
         false, "", ""},
        {"secret with more", R"({"secret":")" + secret + R"(0","cmd":"quit"})", false, "", ""},
        {"secret not a string", R"({"secret":1,"cmd":"quit"})", false, "", ""},
        {"cmd missing", R"({"secret":")" + secret + R"("})", false, "", ""},
        {"cmd not a string", R"({"secret":")" + secret + R"(","cmd":["quit"]})", false, "", ""},
        {"args as an object", R"({"secret":")" + secret + R"(","cmd":"quit","args":{}})", false, "",
         ""},
        {"not JSON", "quit", false, "", ""},
        {"not an object", R"(["quit"])", false, "", ""},
        {"empty", "", false, "", ""},
        // Nested 100,000 deep with a key after it: refused unparsed (its copy overflowed the
        // stack); the same nesting inside the args text is the dispatcher's to refuse.
        {"nested beside the secret",
         R"({"secret":")" + secret + R"(","cmd":"quit","x":)" + std::string(100000, '[') +
             std::string(100000, ']') + R"(,"y":1})",
         false, "", ""},
        {"nested inside the args text",
         R"({"secret":")" + secret + R"(","cmd":"quit","args":"{\"x\":[[[]]]}"})", true, "quit",
         R"({"x":[[[]]]})"},
    };
    for (const Case& c : cases) {
        auto call = bridge::parse_message(c.text, secret);
        // A mismatch ends the test here, so the fields below are read only from a call that
        // exists.
        ASSERT_EQ(call.has_value(), c.accepted) << c.name;
        if (!call) continue;
        EXPECT_EQ(call->cmd, c.cmd) << c.name;
        EXPECT_EQ(call->args_json, c.args) << c.name;
    }
    // A host without a secret accepts nothing.
    EXPECT_FALSE(bridge::parse_message(R"({"secret":"","cmd":"quit"})", "").has_value());
}

TEST(Bridge, ReplyEnvelopeCarriesTheEncodedValue) {
    EXPECT_EQ(bridge::reply_envelope(true, "null"), R"({"ok":null})");
    // The value is already JSON and goes in as it stands, so b stays before a.
    EXPECT_EQ(bridge::reply_envelope(true, R"({"b":1,"a":2})"), R"({"ok":{"b":1,"a":2}})");
    EXPECT_EQ(bridge::reply_envelope(false, R"("Command x not found")"),
              R"({"err":"Command x not found"})");
    EXPECT_EQ(bridge::reply_envelope(false, R"({"kind":"parse","message":"m"})"),
              R"({"err":{"kind":"parse","message":"m"}})");
    // A large answer that left room for the envelope is wrapped in its own buffer.
    std::string list;
    list.reserve((1 << 20) + bridge::kEnvelopeRoom);
    list.append(1 << 20, '1');
    // Remembered before the move; the same address afterwards shows that wrapping did not allocate
    // a new buffer.
    const char* buffer = list.data();
    std::string wrapped = bridge::reply_envelope(false, std::move(list));
    EXPECT_EQ(wrapped.data(), buffer);
    // The prefix {"err": has 7 characters and the closing brace is 1, which makes the 8 added.
    EXPECT_EQ(wrapped.size(), (1u << 20) + 8);
    EXPECT_EQ(wrapped.substr(0, 8), R"({"err":1)");
}

TEST(Bridge, ScriptHoldsSecretOriginAndTransport) {
    const std::string secret = bridge::make_secret();
    std::string script =
        bridge::bridge_script(bridge::webkit_transport(), secret, "tidemoor://app");
    EXPECT_NE(script.find("\"" + secret + "\""), std::string::npos);
    EXPECT_NE(script.find("!== \"tidemoor://app\""), std::string::npos);
    EXPECT_NE(script.find("window[\"__tidemoorPost\"]"), std::string::npos);
    // This transport posts through the window function checked above, so the handler object must
    // not appear in the script.
    EXPECT_EQ(script.find("messageHandlers"), std::string::npos);
    EXPECT_NE(script.find("\"tidemoorHost\""), std::string::npos);
    EXPECT_EQ(script.find("@@"), std::string::npos);
    // An origin with a quote cannot break out of its string literal.
    std::string odd = bridge::bridge_script(bridge::http_transport(), secret, "http://x\"y");
    // The quote in the origin must arrive with a backslash before it, still inside the literal.
    EXPECT_NE(odd.find(R"("http://x\"y")"), std::string::npos);
}

TEST(Bridge, EventCallNamesTheSink) {
    // The typeof test lets an event pass without an error when the page has not defined the sink.
    // Both arguments are already encoded JSON and are inserted unchanged.
    EXPECT_EQ(
        bridge::event_call(R"("feed-icon")", R"({"feedId":1,"icon":"data:"})"),
        R"(if (typeof window["__tidemoorEvent"] === "function") window["__tidemoorEvent"]("feed-icon", {"feedId":1,"icon":"data:"});)");
}
