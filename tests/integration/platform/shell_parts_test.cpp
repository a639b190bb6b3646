// The shell's parts that need no window: asset lookup and serving, the
// permission table, the channel's messages and answers, Brotli decoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/platform/test_assets.hpp"
#include "platform/linux/asset_server.hpp"
#include "platform/linux/brotli_decode.hpp"
#include "platform/linux/page_channel.hpp"
#include "platform/linux/shell_permissions.hpp"

namespace vm::platform::linux_shell {
namespace {

using ::testing::HasSubstr;

// The tests call the shell's functions directly with fixed inputs, mostly as tables whose loops
// print the failing input. The asset tests share a fixture, rebuilt for each test, whose lookup
// feeds resolve_asset to pick a file and serve_asset to return its decoded body, type and policy.
// The permission tests turn a command name into a permission and then check it against grants. The
// channel tests share one key and cover incoming messages, the injected script and the outgoing
// answers. KeyCase pairs a request path with the asset key expected for it, for both normalising
// and fallback.
struct KeyCase {
  std::string raw;
  std::string key;
};

// Repeated slashes merge and a trailing one is dropped, so "/a//b/" becomes "/a/b". The path ends
// at whichever of '?' and '#' comes first. A bad or cut-off escape, or an encoded NUL, turns the
// whole path into "/" instead of leaving a half-decoded key.
TEST(AssetKey, NormalisesRequestPaths) {
  const KeyCase cases[] = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"/a//b/", "/a/b"},
      {"/assets/x%20y.js", "/assets/x y.js"},
      {"/caf%C3%A9.png", "/caf\xC3\xA9.png"},
      {"/bad%zz", "/"},
      {"/short%4", "/"},
      {"/nul%00.js", "/"},
      {"/a?x=1#f", "/a"},
      {"/a#f?x", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key(c.raw), c.key) << c.raw;
}

class AssetServing : public ::testing::Test {
 protected:
  void SetUp() override {
    assets.add("/index.html", "<!doctype html><p>entry</p>");
    assets.add("/about.html", "<p>about</p>");
    assets.add("/docs/index.html", "<p>docs</p>");
    assets.add("/assets/app.js", "console.log('é');");
    // The length is given because the data ends in two NUL bytes: without it the string would stop
    // after 8 bytes instead of 10.
    assets.add("/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    assets.add_corrupt("/broken.css");
    config.assets = assets.lookup();
    config.content_security_policy = "default-src 'self'; script-src 'self'";
  }
  // Declared before config, so it is destroyed after the config that holds its lookup.
  test::TestAssets assets;
  ShellConfig config;
};

// "/about" finds its ".html" file, "/docs" finds the index inside its folder, and "/play" matches
// neither and ends at the entry document. A missing script such as "/assets/none.js" ends there
// too, so an unknown path is no error while the entry document exists.
TEST_F(AssetServing, FallsBackInOrderToTheEntryDocument) {
  const KeyCase cases[] = {
      {"/assets/app.js", "/assets/app.js"}, {"/about", "/about.html"},   {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},       {"/play", "/index.html"},    {"/", "/index.html"},
      {"", "/index.html"},                  {"/assets/none.js", "/index.html"},
      {"/../index.html", "/index.html"},    {"/about.html", "/about.html"},
  };
  for (const auto& c : cases) {
    // SetUp leaves entry_document alone, so the "/index.html" rows also depend on the default in
    // ShellConfig.
    const EmbeddedAsset* hit = resolve_asset(config.assets, c.raw, config.entry_document);
    ASSERT_NE(hit, nullptr) << c.raw;
    EXPECT_EQ(hit->key, c.key) << c.raw;
  }
}

TEST_F(AssetServing, DecodesAndTypesEachAnswer) {
  // No file matches "/settings", so key, body and type must describe the entry document. Typing
  // the requested path instead would give the type for a name without an extension.
  auto entry = serve_asset(config, "/settings");
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(entry->key, "/index.html");
  EXPECT_EQ(entry->body, "<!doctype html><p>entry</p>");
  EXPECT_EQ(entry->mime_type, "text/html");
  EXPECT_EQ(entry->content_security_policy, config.content_security_policy);

  auto script = serve_asset(config, "/assets/app.js");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->body, "console.log('é');");
  EXPECT_EQ(script->mime_type, "text/javascript");
  // The policy accompanies the HTML entry document; a script is answered without one.
  EXPECT_FALSE(script->content_security_policy.has_value());

  auto image = serve_asset(config, "/logo.png");
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->body, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  EXPECT_EQ(image->mime_type, "image/png");
}

TEST_F(AssetServing, FailsOnlyForACorruptFileOrAMissingEntryDocument) {
  // An unknown path would have been answered with the entry document, so this failure shows that
  // the file was found and could not be decoded. The error has to name it.
  auto broken = serve_asset(config, "/broken.css");
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), HasSubstr("/broken.css"));

  test::TestAssets without_entry;
  // With only "/other.js" in the table, the fallback for "/nothing" finds no entry document
  // either, and that is reported as an error.
  without_entry.add("/other.js", "x");
  ShellConfig bare;
  bare.assets = without_entry.lookup();
  EXPECT_FALSE(serve_asset(bare, "/nothing").ok());
  EXPECT_EQ(resolve_asset(AssetLookup{}, "/index.html", "/index.html"), nullptr);
}

// A policy in a meta element governs only what follows it, so it must come directly after the
// opening head tag, before any script. The tag is matched in either case and with attributes.
TEST(PolicyElement, GoesFirstIntoTheHead) {
  const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="script-src 'self'">)";
  const std::pair<std::string, std::string> cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>" + meta + "<title>t</title></head></html>"},
      {"<HEAD lang=\"uk\">\n<script src=\"/a.js\"></script>", "<HEAD lang=\"uk\">" + meta + "\n<script src=\"/a.js\"></script>"},
      // A header element is not the head.
      {"<header>x</header><head>", "<header>x</header><head>" + meta},
  };
  for (const auto& [html, expected] : cases) {
    auto out = with_policy_element(html, "script-src 'self'");
    ASSERT_TRUE(out.has_value()) << html;
    EXPECT_EQ(*out, expected);
  }
  // The policy cannot end the attribute or the element.
  EXPECT_EQ(with_policy_element("<head>", R"(a "b" <c> & d)"),
            R"(<head><meta http-equiv="Content-Security-Policy" content="a &quot;b&quot; &lt;c&gt; &amp; d">)");
  // Without a complete head tag there is no place for the policy, and the empty result tells the
  // caller so. "<head" never closes, and "<heading>" merely starts with the same letters.
  for (const char* headless : {"<!doctype html><p>entry</p>", "<header>", "<head", "<heading>"}) {
    EXPECT_FALSE(with_policy_element(headless, "default-src 'none'").has_value()) << headless;
  }
}

// The extension is compared without regard to case, and a name without one gets the generic binary
// type.
TEST(MimeType, ByExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html"},   {"/a/b.js", "text/javascript"}, {"/s.css", "text/css"},
      {"/l.png", "image/png"},        {"/i.svg", "image/svg+xml"},    {"/d.json", "application/json"},
      {"/f.woff2", "font/woff2"},     {"/favicon.ico", "image/x-icon"}, {"/UPPER.PNG", "image/png"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(mime_type_for(key), type) << key;
}

TEST(ShellOperations, NamesMapToPermissions) {
  const std::pair<std::string, std::string> cases[] = {
      {"plugin:window|minimize", "window:minimize"},
      {"plugin:window|start_dragging", "window:start_dragging"},
      {"plugin:event|listen", "event:listen"},
      {"plugin:dialog|open", "dialog:open"},
      {"plugin:webview|internal_toggle_devtools", "webview:internal_toggle_devtools"},
  };
  for (const auto& [name, permission] : cases) {
    auto op = parse_shell_operation(name);
    ASSERT_TRUE(op.has_value()) << name;
    EXPECT_EQ(op->permission(), permission);
  }
  // Both halves must be non-empty, with exactly one bar between them and the "plugin:" prefix in
  // front.
  for (std::string bad : {"plugin:window", "plugin:|minimize", "plugin:window|", "plugin:a|b|c", "window|minimize"}) {
    EXPECT_FALSE(parse_shell_operation(bad).has_value()) << bad;
  }
  // This check looks at the prefix alone and is case-sensitive, so it accepts names that
  // parse_shell_operation refuses.
  EXPECT_TRUE(is_shell_operation_name("plugin:anything"));
  EXPECT_FALSE(is_shell_operation_name("Plugin:window|minimize"));
  EXPECT_FALSE(is_shell_operation_name("get_app_version"));
  // The result is dereferenced unchecked because the loop above already required this name to
  // parse. The text joins the two parts with a dot, unlike the colon in the permission.
  EXPECT_EQ(refusal_text(*parse_shell_operation("plugin:window|minimize"), "overlay"),
            "window.minimize not allowed on window overlay");
}

TEST(ShellOperations, DenialOutranksGrantAndUnlistedWindowsGetNothing) {
  // Each grant lists its windows, then what it allows, then what it denies. The first allows
  // "window:minimize" to "main" and the second denies it, so the answer is no: denials are
  // gathered over all grants for a window before any permission counts.
  std::vector<PermissionGrant> grants = {
      {{"main"}, {"window:minimize", "webview:internal_toggle_devtools", "event:listen"}, {"webview:internal_toggle_devtools"}},
      {{"main", "tools"}, {"window:close"}, {"window:minimize"}},
  };
  struct Case {
    std::string window, permission;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "event:listen", true},
      {"main", "window:close", true},
      {"main", "webview:internal_toggle_devtools", false},  // denied in its own grant
      {"main", "window:minimize", false},                   // denied by another grant for the window
      {"main", "dialog:message", false},                    // never granted
      {"tools", "window:close", true},
      {"tools", "event:listen", false},
      {"overlay", "event:listen", false},
      {"overlay", "window:close", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_permitted(grants, c.window, c.permission), c.allowed) << c.window << " " << c.permission;
  EXPECT_FALSE(is_permitted({}, "main", "event:listen"));
}

// The messages below spell this key out, so a change here must be repeated there. It must also
// stay free of '@', which one script test searches for, and of characters that JSON would escape.
constexpr std::string_view kKey = "rA9#kL2$mN4%pQ6&sT8*";

TEST(ChannelMessage, AcceptsOnlyTheRunsKey) {
  auto good = parse_channel_message(R"({"key":"rA9#kL2$mN4%pQ6&sT8*","cmd":"echo","bytes":false,"args":{"a":1}})", kKey);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->command, "echo");
  EXPECT_FALSE(good->args.is_bytes);
  EXPECT_EQ(good->args.object, Json({{"a", 1}}));

  // The near misses rule out comparing only a prefix or only the length. A key that is empty,
  // missing or not a string gets the same error text as a wrong one.
  for (std::string bad : {
           R"({"key":"rA9#kL2$mN4%pQ6&sT8+","cmd":"echo","args":{}})",   // last character differs
           R"({"key":"rA9#kL2$mN4%pQ6&sT8","cmd":"echo","args":{}})",    // a prefix
           R"({"key":"rA9#kL2$mN4%pQ6&sT8**","cmd":"echo","args":{}})",  // one character more
           R"({"key":"","cmd":"echo","args":{}})",
           R"({"key":5,"cmd":"echo","args":{}})",
           R"({"cmd":"echo","args":{}})",
       }) {
    auto refused = parse_channel_message(bad, kKey);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error(), kInvalidKeyText) << bad;
  }
}

TEST(ChannelMessage, ReadsArgumentsAndRefusesMalformedMessages) {
  auto bytes = parse_channel_message(R"({"key":"rA9#kL2$mN4%pQ6&sT8*","cmd":"save","bytes":true,"args":null})", kKey);
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(bytes->args.is_bytes);

  // Absent and null arguments both become an empty object, so a handler can look up members
  // without checking for null first.
  auto no_args = parse_channel_message(R"({"key":"rA9#kL2$mN4%pQ6&sT8*","cmd":"x"})", kKey);
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args.object, Json::object());
  auto null_args = parse_channel_message(R"({"key":"rA9#kL2$mN4%pQ6&sT8*","cmd":"x","args":null})", kKey);
  ASSERT_TRUE(null_args.ok());
  EXPECT_EQ(null_args->args.object, Json::object());

  // The last three carry the right key, so they fail for their shape: no command, a command that
  // is not a string, and a repeated member, refused even though both values agree.
  for (std::string bad : {"not json", "[1,2]", R"({"key":"rA9#kL2$mN4%pQ6&sT8*","args":{}})",
                          R"({"key":"rA9#kL2$mN4%pQ6&sT8*","cmd":7})",
                          R"({"key":"rA9#kL2$mN4%pQ6&sT8*","key":"rA9#kL2$mN4%pQ6&sT8*","cmd":"x"})"}) {
    auto refused = parse_channel_message(bad, kKey);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_THAT(refused.error(), HasSubstr("invalid message")) << bad;
  }
}

TEST(ChannelScript, BakesInKeyAndLabelAsLiterals) {
  std::string script = channel_script(kKey, "we\"ird</script>");
  EXPECT_THAT(script, HasSubstr(R"(const KEY = "rA9#kL2$mN4%pQ6&sT8*";)"));
  EXPECT_THAT(script, HasSubstr(R"(const LABEL = "we\"ird</script>";)"));
  EXPECT_THAT(script, HasSubstr(R"(window.webkit.messageHandlers["vorn"])"));
  EXPECT_THAT(script, HasSubstr("data-vorn-drag-region"));
  // Placeholders are written between '@' signs, so any left in the script is one that was not
  // filled. This holds only while key and label contain none.
  EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left";
}

TEST(ChannelScript, BakesInTheStartAnswersAsOneObject) {
  // Outside text that reads like a placeholder stays as it is.
  Json answers = {{"load_settings", {{"has_settings", true}, {"install_dir", "/g/@HANDLER@/@KEY@"}}}};
  // Text that has been inserted must not be searched for placeholders again, or the install_dir
  // value would be rewritten. The checks after it make sure the real placeholders were still
  // filled.
  std::string script = channel_script(kKey, "main", answers);
  EXPECT_THAT(script,
              HasSubstr(R"(const START_ANSWERS = {"load_settings":{"has_settings":true,"install_dir":"/g/@HANDLER@/@KEY@"}};)"));
  EXPECT_THAT(script, HasSubstr(R"(window.webkit.messageHandlers["vorn"])"));
  EXPECT_THAT(script, HasSubstr(R"(const KEY = "rA9#kL2$mN4%pQ6&sT8*";)"));
  // Null and an array also become an empty object, so the page can look up answers by name in
  // every case.
  for (const Json& none : {Json::object(), Json(nullptr), Json::array()}) {
    EXPECT_THAT(channel_script(kKey, "main", none), HasSubstr("const START_ANSWERS = {};")) << none.dump();
  }
}

TEST(ChannelAnswers, EnvelopesAndEventScripts) {
  EXPECT_EQ(reply_envelope(true, Json({{"a", 1}})), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_envelope(true, nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(true, Json::parse(R"([{"b":[]},"x\u0001",{}])")),
            R"({"ok":true,"value":[{"b":[]},"x\u0001",{}]})");
  EXPECT_EQ(reply_envelope(false, Json("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
  // The byte 0xff is not valid UTF-8. It is expected to come out as the replacement character,
  // bytes ef bf bd, so one bad string does not spoil the batch.
  const std::string entries[] = {emit_entry("download-progress", Json({{"done", 3}})),
                                 emit_entry("x", Json("bad \xff"))};
  // The views borrow from entries, which must outlive them.
  const std::string_view views[] = {entries[0], entries[1]};
  EXPECT_EQ(emit_batch(views), "[[\"download-progress\",{\"done\":3}],[\"x\",\"bad \xef\xbf\xbd\"]]");
  EXPECT_EQ(emit_batch({}), "[]");
}

TEST(BrotliDecode, RefusesDamagedStreams) {
  test::TestAssets assets;
  std::string text(100000, 'x');
  // Every seventh character becomes a letter chosen by its position: 'h' at 7, 'o' at 14, 'v' at
  // 21, 'c' at 28. The pattern repeats every 182 characters, so the output is far larger than the
  // compressed stream.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  assets.add("/t", text);
  const EmbeddedAsset* asset = assets.lookup()("/t");
  ASSERT_NE(asset, nullptr);
  auto whole = brotli_decode(asset->brotli);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, text);

  // A stream cut short must fail instead of returning the part decoded so far.
  auto truncated = brotli_decode(asset->brotli.first(asset->brotli.size() - 3));
  EXPECT_FALSE(truncated.ok());
  std::vector<std::uint8_t> trailing(asset->brotli.begin(), asset->brotli.end());
  // The stream before this byte is complete and valid, so the refusal is for the leftover input
  // alone.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing).ok());
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(garbage).ok());
}

}  // namespace
}  // namespace vm::platform::linux_shell
