// The cases commands against the fake service: the context and its records,
// openings with their refusals, and one charge for one idempotency key
// across failover.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "social/cases_commands.hpp"
#include "social_fixture.hpp"

namespace vm::social {
namespace {

using devservice::Fault;
using devservice::kDemoCaseId;
using devservice::kDemoPackId;
using devservice::Reply;
using devservice::Side;
using social::test::outcome;

// Runs get_cases_overlay and open_case against a fake service and checks three things: what the
// command returns, what was sent, and what the service then holds as the balance. Reading tests
// queue a body with answer_with and compare the answer as text. Opening tests either let the
// service handle the request or queue a Reply for it first, then look at svc().requests and
// social().balance. The text builders nest, server and reward into a_case and that into
// context_with_case, so a table row spells out just the part it changes. A script has to be queued
// before the call it is meant for.
class CasesTest : public social::test::SocialTest {
 protected:
  // The id is joined as it stands, so this matches a recorded path only for ids that need no
  // percent-encoding. The test with the odd id spells out its encoded path instead.
  std::string open_path(const std::string& id) { return "/cases/" + id + "/open"; }
};

TEST_F(CasesTest, TheSeededContextIsWrittenAgainWithEveryKey) {
  auto context = get_cases_overlay(app());
  ASSERT_TRUE(context) << context.error();
  // Keys are collected in iteration order, so the order is checked along with the names. "balance"
  // stands before "active_pack_id", which a container sorted by key would turn round.
  std::vector<std::string> keys;
  for (auto it = context->begin(); it != context->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"balance", "active_pack_id", "active_pack_name", "cases", "recent_openings"}));
  EXPECT_EQ((*context)["balance"], 1500);
  const Json& starter = (*context)["cases"][0];
  // Eleven keys are the full record: the nine that a_case writes or leaves out apart from the
  // lists, plus "servers" and "rewards". Absent optionals count, since they are written as null.
  EXPECT_EQ(starter.size(), 11u);
  EXPECT_EQ(dump_compact(starter["servers"]),
            R"([{"pack_id":"vornmarch-demo","name":"Vornmarch Demo","server_address":"127.0.0.1","server_port":47803}])");
  // A whole chance goes back with ".0"; absent optionals are null.
  EXPECT_EQ(dump_compact(starter["rewards"][0]),
            R"({"id":"rw-giros-50","reward_type":"giros","title_ru":"50 гиросов","title_uk":"50 гірос",)"
            R"("description_ru":null,"description_uk":null,"rarity":"common","icon":"/media/rewards/coin.png","chance_percent":60.0,)"
            R"("amount":50,"tier_id":null,"duration_days":null})");
  // Comparing the dumped text checks how the number is written as well as its value.
  EXPECT_EQ(starter["rewards"][1]["chance_percent"].dump(), "30.5");
  EXPECT_TRUE((*context)["cases"][1]["image_url"].is_null());
  // An opening has ten required keys and four optional ones: case_id, pack_id, pack_name and
  // reward_id. All fourteen are written whatever the service sent.
  EXPECT_EQ((*context)["recent_openings"][0].size(), 14u);
}

// One row of the reading table: the name labels a failure, the body is the complete response, and
// the expected text is compared in full unless it is "ok".
struct RecordCase {
  std::string name;
  std::string body;
  std::string expected;  // "ok" (reads), the failure, or the compact answer when it starts with "{"
};

// Both arguments are spliced in as raw JSON: case_json becomes the single element of "cases",
// while openings must bring its own brackets. The two active_pack keys are left out, so each
// context built here also relies on absent optionals being accepted.
std::string context_with_case(const std::string& case_json, const std::string& openings = "[]") {
  return R"({"balance":-5,"cases":[)" + case_json + R"(],"recent_openings":)" + openings + "}";
}

// Holds all four server keys, so it reads back exactly as it is written here.
const std::string kServer = R"({"pack_id":"p","name":"S","server_address":"a","server_port":25565})";
// Holds only the required reward keys. The chance is sent as a whole 5 and is expected back as
// 5.0.
const std::string kReward =
    R"({"id":"r","reward_type":"t","title_ru":"R","title_uk":"U","rarity":"rare","chance_percent":5})";
// `extra` lands after the rewards and before the closing brace, so it has to start with a comma.
// Passing `,"price_giros":5` therefore gives a second price beside the 100 already there, which is
// how the duplicate-key row is made.
std::string a_case(const std::string& extra = "", const std::string& servers = "[" + kServer + "]",
                   const std::string& rewards = "[" + kReward + "]") {
  return R"({"id":"c","slug":"s","name_ru":"R","name_uk":"U","price_giros":100,"sort_order":1,"servers":)" + servers +
         R"(,"rewards":)" + rewards + extra + "}";
}
// Holds only the ten required keys and must end with its closing brace: the parse-failure test
// cuts off that last character to append another key.
const std::string kOpening =
    R"({"id":"o","price_giros":1,"balance_before":2,"balance_after":1,"case_name":"C","reward_title":"T",)"
    R"("reward_type":"t","reward_rarity":"r","grant_status":"granted","created_at":"c"})";

// Array forms take the fields in the order the answer writes them, and every place must be filled:
// eleven for a case, five for the context, with null for an absent optional. So [7,"p","P",[],[]]
// reads as balance 7, pack "p" named "P" and two empty lists, while one element fewer fails. A
// repeated declared key fails; a repeated undeclared one is dropped like any other.
TEST_F(CasesTest, ContextReadingRules) {
  // Every failing row expects this same text, which does not say which field was at fault. A
  // failing body should therefore differ from a readable one in a single point, or the row could
  // pass for another reason.
  constexpr const char* kFailure = "error: Failed to parse cases overlay: error decoding response body";
  // Integer fields go by how the number is written as well as by its size. 12.0 and 1e3 are
  // refused as prices although both are whole, 3000000000 is above the i32 maximum of 2147483647,
  // and a port must fit 0 to 65535. The balance may be negative, as the -5 in context_with_case
  // shows.
  const std::vector<RecordCase> cases = {
      {"absent optionals are null, a negative balance passes",
       context_with_case(a_case(), "[" + kOpening + "]"),
       R"({"balance":-5,"active_pack_id":null,"active_pack_name":null,"cases":[{"id":"c","slug":"s","name_ru":"R",)"
       R"("name_uk":"U","description_ru":null,"description_uk":null,"image_url":null,"price_giros":100,)"
       R"("sort_order":1,"servers":[{"pack_id":"p","name":"S","server_address":"a","server_port":25565}],)"
       R"("rewards":[{"id":"r","reward_type":"t","title_ru":"R","title_uk":"U","description_ru":null,)"
       R"("description_uk":null,"rarity":"rare","icon":null,"chance_percent":5.0,"amount":null,"tier_id":null,)"
       R"("duration_days":null}]}],"recent_openings":[{"id":"o","case_id":null,"pack_id":null,"pack_name":null,)"
       R"("price_giros":1,"balance_before":2,"balance_after":1,"case_name":"C","reward_id":null,"reward_title":"T",)"
       R"("reward_type":"t","reward_rarity":"r","grant_status":"granted","created_at":"c"}]})"},
      {"a case in array form with null in places 5 to 7",
       R"({"balance":0,"cases":[["c","s","R","U",null,null,null,100,1,[],[]]],"recent_openings":[]})",
       R"({"balance":0,"active_pack_id":null,"active_pack_name":null,"cases":[{"id":"c","slug":"s","name_ru":"R",)"
       R"("name_uk":"U","description_ru":null,"description_uk":null,"image_url":null,"price_giros":100,)"
       R"("sort_order":1,"servers":[],"rewards":[]}],"recent_openings":[]})"},
      {"the context in array form", R"([7,"p","P",[],[]])",
       R"({"balance":7,"active_pack_id":"p","active_pack_name":"P","cases":[],"recent_openings":[]})"},
      {"undeclared keys dropped", context_with_case(a_case(R"(,"secret":{"a":[1,2]})")), "ok"},
      {"an undeclared key twice", context_with_case(a_case(R"(,"secret":1,"secret":{"a":[1]})")), "ok"},
      {"an undeclared key twice in the context", R"({"secret":1,"balance":0,"cases":[],"secret":2,"recent_openings":[]})",
       "ok"},
      {"a case array of ten elements", R"({"balance":0,"cases":[["c","s","R","U",null,null,null,100,1,[]]],)"
                                       R"("recent_openings":[]})",
       kFailure},
      {"the context array of four elements", R"([7,"p","P",[]])", kFailure},
      {"no recent_openings", R"({"balance":0,"cases":[]})", kFailure},
      {"null recent_openings", R"({"balance":0,"cases":[],"recent_openings":null})", kFailure},
      {"a fractional amount", context_with_case(a_case("", "[" + kServer + "]",
                                                       R"([{"id":"r","reward_type":"t","title_ru":"R","title_uk":"U",)"
                                                       R"("rarity":"rare","chance_percent":5,"amount":2.5}])")),
       kFailure},
      {"a price above i32", context_with_case(R"({"id":"c","slug":"s","name_ru":"R","name_uk":"U",)"
                                              R"("price_giros":3000000000,"sort_order":1,"servers":[],"rewards":[]})"),
       kFailure},
      {"a price with an exponent", context_with_case(R"({"id":"c","slug":"s","name_ru":"R","name_uk":"U",)"
                                                     R"("price_giros":1e3,"sort_order":1,"servers":[],"rewards":[]})"),
       kFailure},
      {"a whole price written as 12.0", context_with_case(R"({"id":"c","slug":"s","name_ru":"R","name_uk":"U",)"
                                                          R"("price_giros":12.0,"sort_order":1,"servers":[],)"
                                                          R"("rewards":[]})"),
       kFailure},
      {"a port of 70000",
       context_with_case(a_case("", R"([{"pack_id":"p","name":"S","server_address":"a","server_port":70000}])")),
       kFailure},
      {"a port of -1",
       context_with_case(a_case("", R"([{"pack_id":"p","name":"S","server_address":"a","server_port":-1}])")),
       kFailure},
      {"a price given twice", context_with_case(a_case(R"(,"price_giros":5)")), kFailure},
      {"a text for the balance", R"({"balance":"5","cases":[],"recent_openings":[]})", kFailure},
      {"an opening without created_at", context_with_case(a_case(), R"([{"id":"o","price_giros":1,"balance_before":2,)"
                                                                    R"("balance_after":1,"case_name":"C","reward_title":"T",)"
                                                                    R"("reward_type":"t","reward_rarity":"r",)"
                                                                    R"("grant_status":"g"}])"),
       kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with("GET", "/cases/overlay", c.body);
    // outcome turns either result into one string, the compact answer or "error: " and the
    // message, so a single comparison serves both kinds of row.
    std::string got = outcome(get_cases_overlay(app()));
    if (c.expected == "ok") {
      // Searching backwards from position 0 can match only at the very start, so this tests for
      // the prefix and ignores the word further inside an answer.
      EXPECT_EQ(got.rfind("error", 0), std::string::npos) << got;
      // The "ok" rows name their undeclared key "secret", so finding that word anywhere in the
      // answer means the key was passed on.
      EXPECT_EQ(got.find("secret"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(CasesTest, ChancesKeepTheirValue) {
  // Each chance is spliced in as a bare number. Unlike a price it may have an exponent, so 1e2
  // comes back as 100.0. The value with seventeen digits, and 0.1 too, would change if the chance
  // went through a 32-bit float on its way.
  for (const auto& [sent, back] : std::vector<std::pair<std::string, std::string>>{
           {"5", "5.0"}, {"12.5", "12.5"}, {"0.1", "0.1"}, {"1e2", "100.0"}, {"33.333333333333336", "33.333333333333336"}}) {
    SCOPED_TRACE(sent);
    answer_with("GET", "/cases/overlay",
                context_with_case(a_case("", "[]", R"([{"id":"r","reward_type":"t","title_ru":"R","title_uk":"U",)"
                                                   R"("rarity":"rare","chance_percent":)" + sent + "}]")));
    auto context = get_cases_overlay(app());
    // Stops here on failure, because the next line dereferences the answer.
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ((*context)["cases"][0]["rewards"][0]["chance_percent"].dump(), back);
  }
}

// The seeded balance of 1500 less the 100 charged leaves 1400. That figure is checked in the
// answer, in the service's own state and again in a newly read context, so an answer that merely
// claimed the charge would not pass.
TEST_F(CasesTest, AnOpeningChargesTheBalanceAndIsAnsweredWithEveryKey) {
  auto opening = open_case(app(), kDemoCaseId, kDemoPackId, "click-1");
  ASSERT_TRUE(opening) << opening.error();
  EXPECT_EQ(opening->size(), 14u);
  EXPECT_EQ((*opening)["balance_before"], 1500);
  EXPECT_EQ((*opening)["balance_after"], 1400);
  EXPECT_EQ((*opening)["pack_name"], "Vornmarch Demo");
  EXPECT_EQ(social().balance("player"), 1400);

  auto sent = svc().requests("POST", open_path(kDemoCaseId));
  // Exactly one request: a needless repeat would be hidden by the idempotency key if only the
  // balance were checked.
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared as text, which fixes the key order as well. The case id is not
  // repeated in it, since it travels in the path.
  EXPECT_EQ(sent[0].body, R"({"idempotency_key":"click-1","pack_id":"vornmarch-demo"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  // The newest opening leads the context's list.
  auto context = get_cases_overlay(app());
  ASSERT_TRUE(context);
  // The opening and the list entry are read from separate answers, so equality shows that both
  // carry the same fields with the same values.
  EXPECT_EQ((*context)["recent_openings"][0], *opening);
  EXPECT_EQ((*context)["balance"], 1400);
}

// The second call has to return the stored opening, equal in every field, and leave the balance at
// 1400 instead of 1300.
TEST_F(CasesTest, TheSameKeyGivesTheSameOpeningAndChargesOnce) {
  auto first = open_case(app(), kDemoCaseId, kDemoPackId, "click-2");
  auto again = open_case(app(), kDemoCaseId, kDemoPackId, "click-2");
  // Both results are dereferenced below, so both must have succeeded.
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(social().balance("player"), 1400);
  // The same key with another case is a conflict, not a repeat. The premium case is too dear even
  // at 4000, as the refusals test shows, yet at 1400 the answer is 409 and not 402: the key is
  // looked at before the balance.
  EXPECT_EQ(outcome(open_case(app(), devservice::kDemoPremiumCaseId, kDemoPackId, "click-2")),
            "error: Failed to open case (409): Idempotency key was already used for another opening");
}

TEST_F(CasesTest, TheServicesRefusalsCarryTheirDetail) {
  // 4000 is more than the seeded balance but still below the premium price, so the last refusal is
  // 402. Each call has its own key, which keeps the 409 for a reused key out of the way.
  social().set_balance("player", 4000);
  EXPECT_EQ(outcome(open_case(app(), "no-such-case", kDemoPackId, "k1")), "error: Failed to open case (404): Case not found");
  EXPECT_EQ(outcome(open_case(app(), kDemoCaseId, "other-pack", "k2")),
            "error: Failed to open case (400): This case is not offered on that server");
  EXPECT_EQ(outcome(open_case(app(), devservice::kDemoPremiumCaseId, kDemoPackId, "k3")),
            "error: Failed to open case (402): Not enough giros");
  // None of the three refusals may have charged anything.
  EXPECT_EQ(social().balance("player"), 4000);
}

// Twelve letters as UTF-8, two bytes each. This is the text expected from every row that sends the
// word in another character set, written as escapes so that it does not depend on the encoding of
// the source.
const std::string kRussian = "\xd0\x9d\xd0\xb5\xd0\xb4\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd1\x82\xd0\xbe\xd1\x87\xd0\xbd\xd0\xbe";
// The same twelve letters as UTF-16 code units, one unit per letter, so no surrogate pairs are
// involved.
const std::vector<char16_t> kRussianUnits = {0x41D, 0x435, 0x434, 0x43E, 0x441, 0x442,
                                             0x430, 0x442, 0x43E, 0x447, 0x43D, 0x43E};

// UTF-16 bytes of `units`, little- or big-endian, with or without a byte-order mark.
std::string utf16(const std::vector<char16_t>& units, bool little, bool mark) {
  std::string out;
  auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // The braces matter: they make a string of these two characters, whereas parentheses would
    // choose the constructor taking a count and a fill character.
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  };
  if (mark) put(0xFEFF);
  for (char16_t u : units) put(u);
  return out;
}

// A JSON object whose "detail" is a string gives that string, even an empty one. A list, object or
// null as the detail, a body that is no object, or one that is no JSON gives the whole body as
// text.
TEST_F(CasesTest, TheRefusalDetailIsTheStringDetailOrTheWholeBody) {
  const std::string path = open_path(kDemoCaseId);
  // The body is decoded by its charset before the detail is looked for, as the KOI8-R row shows. A
  // byte-order mark decides the order for plain utf-16 and is not part of the text. ISO-8859-1 is
  // read as windows-1252, so byte 80 becomes the euro sign. An unknown name falls back to UTF-8,
  // where a bad byte becomes U+FFFD.
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply::detail(409, "Opening in progress"), "Failed to open case (409): Opening in progress"},
      {Reply::detail(409, ""), "Failed to open case (409): "},
      {Reply::text(409, "application/json", R"({"detail":[{"msg":"bad"}]})"),
       R"(Failed to open case (409): {"detail":[{"msg":"bad"}]})"},
      {Reply::text(409, "application/json", R"({"detail":{"code":1}})"), R"(Failed to open case (409): {"detail":{"code":1}})"},
      {Reply::text(409, "application/json", R"({"detail":null})"), R"(Failed to open case (409): {"detail":null})"},
      {Reply::text(409, "application/json", R"(["detail"])"), R"(Failed to open case (409): ["detail"])"},
      {Reply::text(503, "text/html", "<html>down</html>"), "Failed to open case (503): <html>down</html>"},
      {Reply::empty(409), "Failed to open case (409): "},
      {Reply::text(409, "text/plain", "bad \xff byte"), "Failed to open case (409): bad \xef\xbf\xbd byte"},
      {Reply::text(409, "text/plain; charset=ISO-8859-1", "caf\xe9 \x80"), "Failed to open case (409): caf\xc3\xa9 \xe2\x82\xac"},
      // "Недостаточно" in other character sets, as the content type names them.
      {Reply::text(409, "text/plain; charset=windows-1251", "\xcd\xe5\xe4\xee\xf1\xf2\xe0\xf2\xee\xf7\xed\xee"),
       "Failed to open case (409): " + kRussian},
      {Reply::text(409, "application/json; charset=\"KOI8-R\"",
                   "{\"detail\":\"\xee\xc5\xc4\xcf\xd3\xd4\xc1\xd4\xcf\xde\xce\xcf\"}"),
       "Failed to open case (409): " + kRussian},
      {Reply::text(409, "text/plain; charset=utf-16", utf16(kRussianUnits, true, true)),
       "Failed to open case (409): " + kRussian},
      {Reply::text(409, "text/plain; charset=utf-16le", utf16(kRussianUnits, true, false)),
       "Failed to open case (409): " + kRussian},
      {Reply::text(409, "text/plain; charset=UTF-16BE", utf16(kRussianUnits, false, false)),
       "Failed to open case (409): " + kRussian},
      {Reply::text(409, "text/plain; charset=utf-16", utf16(kRussianUnits, false, true)),
       "Failed to open case (409): " + kRussian},
      {Reply::text(409, "text/plain; charset=x-no-such-set", "bad \xff byte"),
       "Failed to open case (409): bad \xef\xbf\xbd byte"},
      {Reply::text(409, "text/plain; charset=utf-8//translit", "bad \xff byte"),
       "Failed to open case (409): bad \xef\xbf\xbd byte"},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(text);
    svc().script("POST", path, reply, 2);  // both bases, so a gateway status is taken from the last
    auto answer = open_case(app(), kDemoCaseId, kDemoPackId, "k");
    ASSERT_FALSE(answer);
    // error() is read directly here, so the expected texts lack the "error: " that outcome puts in
    // front.
    EXPECT_EQ(answer.error(), text);
    // Removes a reply this row did not use up, which would otherwise answer the next row.
    svc().clear_scripts();
  }
}

TEST_F(CasesTest, ASuccessWithoutAnOpeningIsAParseFailure) {
  const std::string path = open_path(kDemoCaseId);
  // 204 is a success status, so the missing body is reported as a parse failure and not as a
  // refusal with a status.
  svc().script("POST", path, Reply::empty(204));
  EXPECT_EQ(outcome(open_case(app(), kDemoCaseId, kDemoPackId, "k")),
            "error: Failed to parse case opening: error decoding response body");
  // Drops the closing brace of kOpening and appends a second "id". The text is still well-formed
  // JSON, so it is the repeated declared key that fails.
  svc().script("POST", path, Reply::text(200, "application/json", kOpening.substr(0, kOpening.size() - 1) + R"(,"id":"x"})"));
  EXPECT_EQ(outcome(open_case(app(), kDemoCaseId, kDemoPackId, "k")),
            "error: Failed to parse case opening: error decoding response body");
  // The scripted replies stood in for the service's own handling, so nothing was charged.
  EXPECT_EQ(social().balance("player"), 1500);
}

TEST_F(CasesTest, TheCaseIdIsOnePathSegment) {
  // The service needs a case under exactly this id, offered on kDemoPackId, or the opening would
  // end in a 404 or 400 before the path could be checked.
  social().set_catalogue(Json::array({Json{{"id", "a/b?c#d%e"},
                                           {"slug", "odd"},
                                           {"name_ru", "R"},
                                           {"name_uk", "U"},
                                           {"price_giros", 1},
                                           {"sort_order", 1},
                                           {"servers", Json::array({Json{{"pack_id", kDemoPackId},
                                                                         {"name", "S"},
                                                                         {"server_address", "127.0.0.1"},
                                                                         {"server_port", 1}}})},
                                           {"rewards", Json::array({Json{{"id", "r"},
                                                                         {"reward_type", "t"},
                                                                         {"title_ru", "R"},
                                                                         {"title_uk", "U"},
                                                                         {"rarity", "common"},
                                                                         {"chance_percent", 100}}})}}}));
  auto opening = open_case(app(), "a/b?c#d%e", kDemoPackId, "k-odd");
  ASSERT_TRUE(opening) << opening.error();
  EXPECT_EQ((*opening)["case_id"], "a/b?c#d%e");
  // Asks for every request without a path filter, so one sent to a wrongly split path would show
  // up too.
  auto sent = svc().requests();
  ASSERT_EQ(sent.size(), 1u);
  // "/" becomes %2F, "?" %3F, "#" %23 and "%" %25. The percent sign has to be encoded as well, so
  // that the "%e" of the id cannot be taken for the start of an escape.
  EXPECT_EQ(sent[0].path, "/cases/a%2Fb%3Fc%23d%25e/open");
  // An unencoded "?" would have moved the rest of the id into the query.
  EXPECT_EQ(sent[0].query, "");
}

TEST_F(CasesTest, AnIdThatIsNoSegmentIsRefusedBeforeAnyRequest) {
  // Percent-encoding cannot help these ids. An empty one leaves "/cases//open", and dot segments
  // are removed when a URL is resolved, so ".." would turn the path into "/open".
  for (const std::string id : {"", ".", ".."}) {
    EXPECT_EQ(outcome(open_case(app(), id, kDemoPackId, "k")), "error: Invalid case id: " + id);
  }
  EXPECT_TRUE(svc().requests().empty());
}

TEST_F(CasesTest, KeyAndPackGoUnchangedEvenWhenEmptyOrOdd) {
  // The scripted refusal keeps the service's own rules for keys and packs out of the test. The
  // result is discarded, because only the recorded body matters.
  svc().script("POST", open_path(kDemoCaseId), Reply::detail(422, "checked"));
  (void)open_case(app(), kDemoCaseId, " p \"q\" ", "");
  auto sent = svc().requests("POST", open_path(kDemoCaseId));
  ASSERT_EQ(sent.size(), 1u);
  // The spaces around the pack id survive and its quotes are merely escaped for JSON. The empty
  // key is sent as an empty string, neither left out nor replaced.
  EXPECT_EQ(sent[0].body, R"({"idempotency_key":"","pack_id":" p \"q\" "})");
}

TEST_F(CasesTest, AnOpeningWhoseAnswerWasLostIsChargedOnceAcrossFailover) {
  // The primary charges, then its answer is dropped; the mirror gets the same
  // bytes and answers the same opening.
  svc().script("POST", open_path(kDemoCaseId), Reply::route_then(Fault::DropBeforeHead), 1, Side::Primary);
  auto opening = open_case(app(), kDemoCaseId, kDemoPackId, "lost-answer");
  ASSERT_TRUE(opening) << opening.error();
  auto sent = svc().requests("POST", open_path(kDemoCaseId));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].side, Side::Primary);
  EXPECT_EQ(sent[1].side, Side::Mirror);
  // The equal bytes include the idempotency key. A new key for the second attempt would make it a
  // new opening and bring the balance to 1300.
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(social().balance("player"), 1400);
  EXPECT_EQ(social().openings("player").size(), 2u) << "the seeded opening and one new one";
  // 1500 is the balance before the first charge. An opening made by a second charge would say 1400
  // here.
  EXPECT_EQ((*opening)["balance_before"], 1500);
}

// A fixture of its own, because the client options go in through the SocialTest constructor and
// cannot be chosen inside a test body.
class CasesStallTest : public social::test::SocialTest {
 protected:
  // Static because it is called for the base's constructor argument, before any part of the object
  // has been built.
  static service::ClientOptions short_wait() {
    service::ClientOptions o;
    // This is how long a stalled answer holds up the test before the client gives up on it, so it
    // bounds the running time. Too small a value could also cut off the mirror's good answer.
    o.read_timeout = std::chrono::milliseconds(1500);
    return o;
  }
  CasesStallTest() : SocialTest(short_wait()) {}
};

TEST_F(CasesStallTest, AnOpeningWhoseAnswerStalledIsChargedOnceAcrossFailover) {
  // Starts from a std::string so that the joins are string concatenation. open_path belongs to the
  // other fixture.
  const std::string path = std::string("/cases/") + kDemoCaseId + "/open";
  // The primary handles the opening, charge included, and then sends no response head. The
  // connection stays open, so it takes the read timeout to move the client on to the mirror.
  svc().script("POST", path, Reply::route_then(Fault::StallBeforeHead), 1, Side::Primary);
  auto opening = open_case(app(), kDemoCaseId, kDemoPackId, "stalled-answer");
  ASSERT_TRUE(opening) << opening.error();
  auto sent = svc().requests("POST", path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, sent[1].body);
  // One charge of 100 although two requests arrived: the second was recognised by its key.
  EXPECT_EQ(social().balance("player"), 1400);
}

}  // namespace
}  // namespace vm::social
