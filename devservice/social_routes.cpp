// Friends, cases, notifications and the dashboard, per account.
#include "devservice/social_routes.hpp"

#include <ctime>
#include <numeric>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"

namespace vm::devservice {
namespace {

// The order of the merges matters: extra_user goes in before privilege and role, so it cannot
// change those two, while extra goes in last and can replace any member of the entry.
Json friend_entry(std::string uuid, std::string username, bool online, bool playing, Json extra_user = Json::object(),
                  Json extra = Json::object()) {
  Json user = Json::object();
  user["uuid"] = std::move(uuid);
  user["username"] = std::move(username);
  for (auto it = extra_user.begin(); it != extra_user.end(); ++it) user[it.key()] = it.value();
  user["privilege"] = "member";
  user["role"] = "user";
  Json f = Json::object();
  f["user"] = user;
  f["is_online"] = online;
  f["is_playing"] = playing;
  for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = it.value();
  return f;
}

// Some friends carry every key, some leave the optional ones out.
Json demo_friends() {
  return Json::array({
      friend_entry("3b5e7c1a-0d2f-4e6b-9a8c-1f2e3d4c5b6a", "Sunfletch", true, true,
                   Json{{"skin_url", "/media/skins/sunfletch.png"}, {"cape_url", nullptr}},
                   Json{{"pack_name", "Vornmarch Demo"}, {"pack_id", kDemoPackId}}),
      friend_entry("8c2d4e6f-1a3b-4c5d-8e7f-9a0b1c2d3e4f", "Brindlewort", true, false,
                   Json{{"skin_url", nullptr}, {"last_seen_server", "lobby"}}),
      friend_entry("5d6e7f80-9a1b-4c2d-9e3f-4a5b6c7d8e9f", "Marrowgale", false, false),
      friend_entry("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "Quillhaven", true, true, Json::object(),
                   Json{{"pack_name", "Vornmarch Demo"}, {"pack_id", kDemoPackId}}),
  });
}

// Members of extra are written last, so they win over the fixed ones.
Json reward(std::string id, std::string type, std::string title_uk, std::string title_ru, std::string rarity,
            double chance, Json extra = Json::object()) {
  Json r = Json::object();
  r["id"] = std::move(id);
  r["reward_type"] = std::move(type);
  r["title_ru"] = std::move(title_ru);
  r["title_uk"] = std::move(title_uk);
  r["rarity"] = std::move(rarity);
  r["chance_percent"] = chance;
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// open_case compares a request's pack_id with the one here, so the demo cases open for kDemoPackId
// alone.
Json demo_server() {
  return Json{{"pack_id", kDemoPackId}, {"name", "Vornmarch Demo"}, {"server_address", "127.0.0.1"},
              {"server_port", 47803}};
}

// The starter chances add up to 100 (60 + 30.5 + 9.5), so they read as percentages, though
// draw_reward scales by whatever the total is.
Json demo_catalogue() {
  Json starter = Json::object();
  starter["id"] = kDemoCaseId;
  starter["slug"] = "starter";
  starter["name_ru"] = "Стартовый кейс";
  starter["name_uk"] = "Стартовий кейс";
  starter["description_uk"] = "Корисні дрібниці для початку.";
  starter["description_ru"] = "Полезные мелочи для начала.";
  starter["image_url"] = "/media/cases/starter.png";
  starter["price_giros"] = 100;
  starter["sort_order"] = 1;
  starter["servers"] = Json::array({demo_server()});
  starter["rewards"] = Json::array({
      reward("rw-giros-50", "giros", "50 гірос", "50 гиросов", "common", 60, Json{{"amount", 50}, {"icon", "/media/rewards/coin.png"}}),
      reward("rw-kit", "item_kit", "Набір мандрівника", "Набор путника", "rare", 30.5, Json{{"icon", "/media/rewards/backpack.png"}}),
      reward("rw-vip-3", "tier", "VIP на 3 дні", "VIP на 3 дня", "epic", 9.5,
             Json{{"tier_id", "vip"}, {"duration_days", 3}}),
  });
  // Priced above the demo balance: opening it is refused.
  Json vault = Json::object();
  // This case has no description or image_url, so clients also meet a case without the optional
  // texts.
  vault["id"] = kDemoPremiumCaseId;
  vault["slug"] = "vault";
  vault["name_ru"] = "Сокровищница";
  vault["name_uk"] = "Скарбниця";
  vault["price_giros"] = 5000;
  vault["sort_order"] = 2;
  vault["servers"] = Json::array({demo_server()});
  vault["rewards"] = Json::array({
      reward("rw-legend", "tier", "Легенда на 30 днів", "Легенда на 30 дней", "legendary", 5,
             Json{{"tier_id", "legend"}, {"duration_days", 30}, {"description_uk", nullptr}}),
      reward("rw-giros-2000", "giros", "2000 гірос", "2000 гиросов", "rare", 95, Json{{"amount", 2000}}),
  });
  return Json::array({starter, vault});
}

// The two items differ on purpose of shape: the first carries HTML with a link and a script
// element, the second plain text with neither image_url nor author.
Json demo_news() {
  Json spring = Json::object();
  spring["id"] = "news-2";
  spring["title"] = "Весняне оновлення";
  spring["content"] = "<p>Нові <b>біоми</b> та <a href=\"/wiki/caves\">печери</a>.</p><script>alert(1)</script>";
  spring["image_url"] = "/media/news/spring-update.png";
  spring["created_at"] = "2026-03-01T18:30:00Z";
  spring["author"] = "team";
  Json maintenance = Json::object();
  maintenance["id"] = "news-1";
  maintenance["title"] = "Технічні роботи";
  maintenance["content"] = "Сервер буде недоступний 10 хвилин.";
  maintenance["created_at"] = "2026-02-20T09:00:00Z";
  return Json::array({spring, maintenance});
}

// Unlike in reward, extra is merged before is_read and created_at, so it cannot override them.
Json notification(std::string id, std::string type, std::string title, bool read, std::string created_at,
                  Json extra = Json::object()) {
  Json n = Json::object();
  n["id"] = std::move(id);
  n["type"] = std::move(type);
  n["title"] = std::move(title);
  for (auto it = extra.begin(); it != extra.end(); ++it) n[it.key()] = it.value();
  n["is_read"] = read;
  n["created_at"] = std::move(created_at);
  return n;
}

// Newest first, as the service lists them.
Json demo_notifications() {
  // Two of the three are unread, so a fresh account has an unread count of 2.
  return Json::array({
      notification("n-3", "friend_request", "Quillhaven", false, "2026-03-02T10:15:00Z",
                   Json{{"reference_id", "fr-77"}}),
      notification("n-2", "news_posted", "Весняне оновлення", false, "2026-03-01T18:30:00Z",
                   Json{{"body", "Нові біоми та печери."}, {"reference_id", "news-2"}}),
      notification("n-1", "system", "Ласкаво просимо до Vornmarch!", true, "2026-02-01T12:00:00Z"),
  });
}

// gmtime_r fills a local struct, so concurrent requests do not share a buffer. Zero gives
// "1970-01-01T00:00:00Z", 20 characters, well within the array.
std::string utc_text(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// A deterministic draw weighted by the rewards' chances.
const Json* draw_reward(const Json& rewards, std::string_view key) {
  // Null means there is nothing to draw from; open_case turns it into a refusal before charging.
  if (!rewards.is_array() || rewards.empty()) return nullptr;
  // Each byte is XORed in and the product wraps at 64 bits, so a key gives the same number on
  // every run.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  double total = 0;
  for (const auto& r : rewards) total += r.value("chance_percent", 0.0);
  // Scales a remainder of 0 to 9999 to a point from 0 up to, but not including, the total. For the
  // starter case a remainder of 7500 gives 75: less 60 leaves 15, less 30.5 falls below zero, so
  // the second reward, rw-kit, is drawn.
  double point = total * static_cast<double>(h % 10000) / 10000.0;
  for (const auto& r : rewards) {
    point -= r.value("chance_percent", 0.0);
    // Strictly below zero, so a reward with chance 0 is passed over here.
    if (point < 0) return &r;
  }
  // Reached when the chances add up to 0, or when rounding leaves the point at or just above zero.
  return &rewards.back();
}

// A missing member and one of another type both give nullopt, which never equals a string, so
// callers can compare the result directly.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The caller must hold mu_. The flag makes the demo catalogue and news load once, so values set
// later are not overwritten.
void SocialState::seed_locked() {
  if (seeded_) return;
  seeded_ = true;
  catalogue_ = demo_catalogue();
  news_ = demo_news();
}

// The caller must hold mu_ and use the reference only while holding it. Any username is accepted:
// the first mention creates an account with its own copy of the demo data, later ones return it as
// it stands.
SocialState::Account& SocialState::account_locked(std::string_view username) {
  seed_locked();
  auto it = accounts_.find(username);
  if (it != accounts_.end()) return it->second;
  Account a;
  a.friends = demo_friends();
  a.notifications = demo_notifications();
  // Agrees with the seeded opening below: 1600 before, price 100, 1500 after.
  a.balance = 1500;
  // Seven days that add up to 360 minutes on the dashboard.
  a.daily_minutes = {30, 45, 0, 120, 60, 15, 90};
  a.active_pack_id = kDemoPackId;
  a.active_pack_name = "Vornmarch Demo";
  CaseOpening first;
  first.idempotency_key = "seed-opening";
  first.case_id = kDemoCaseId;
  first.pack_id = kDemoPackId;
  first.record = Json{{"id", "op-seed"},
                      {"case_id", kDemoCaseId},
                      {"pack_id", kDemoPackId},
                      {"pack_name", "Vornmarch Demo"},
                      {"price_giros", 100},
                      {"balance_before", 1600},
                      {"balance_after", 1500},
                      {"case_name", "Стартовий кейс"},
                      {"reward_id", "rw-kit"},
                      {"reward_title", "Набір мандрівника"},
                      {"reward_type", "item_kit"},
                      {"reward_rarity", "rare"},
                      {"grant_status", "granted"},
                      {"created_at", "2026-02-28T20:00:00Z"}};
  // This counts as an opening like any other: it shows in the history, and the first case a user
  // opens is numbered 2.
  a.openings.push_back(std::move(first));
  return accounts_.emplace(std::string(username), std::move(a)).first->second;
}

// Going through account_locked gives a new account its demo data first, so just the friends differ
// from the defaults.
void SocialState::set_friends(std::string_view username, Json friends) {
  std::lock_guard lock(mu_);
  account_locked(username).friends = std::move(friends);
}
void SocialState::set_notifications(std::string_view username, Json notifications) {
  std::lock_guard lock(mu_);
  account_locked(username).notifications = std::move(notifications);
}
void SocialState::set_catalogue(Json cases) {
  std::lock_guard lock(mu_);
  // Seeding must come first. Otherwise the next account access would seed and replace the
  // catalogue given here.
  seed_locked();
  catalogue_ = std::move(cases);
}
void SocialState::set_news(Json news) {
  std::lock_guard lock(mu_);
  // Needed for the same reason as in set_catalogue.
  seed_locked();
  news_ = std::move(news);
}
// Past openings keep the balances they recorded; only later purchases start from the new value.
void SocialState::set_balance(std::string_view username, std::int32_t balance) {
  std::lock_guard lock(mu_);
  account_locked(username).balance = balance;
}
// Any number of days is accepted, as dashboard sums whatever is there.
void SocialState::set_daily_minutes(std::string_view username, std::vector<std::uint32_t> minutes) {
  std::lock_guard lock(mu_);
  account_locked(username).daily_minutes = std::move(minutes);
}
// Affects what cases_overlay reports and nothing in open_case, which goes by the pack_id of the
// request.
void SocialState::set_active_pack(std::string_view username, std::optional<std::string> id,
                                  std::optional<std::string> name) {
  std::lock_guard lock(mu_);
  auto& a = account_locked(username);
  a.active_pack_id = std::move(id);
  a.active_pack_name = std::move(name);
}

// The result is copied while the lock is held, so the caller can use it freely afterwards.
Json SocialState::friends(std::string_view username) {
  std::lock_guard lock(mu_);
  return account_locked(username).friends;
}

// An item without is_read counts as unread. unread_count applies the same rule, so the filtered
// list and the number agree.
Json SocialState::notifications(std::string_view username, bool unread_only) {
  std::lock_guard lock(mu_);
  const Json& all = account_locked(username).notifications;
  if (!unread_only) return all;
  Json out = Json::array();
  for (const auto& n : all)
    if (!n.value("is_read", false)) out.push_back(n);
  return out;
}

std::uint32_t SocialState::unread_count(std::string_view username) {
  std::lock_guard lock(mu_);
  std::uint32_t n = 0;
  for (const auto& item : account_locked(username).notifications)
    if (!item.value("is_read", false)) ++n;
  return n;
}

// No list means every notification, whereas an empty list means none. Ids that match nothing are
// ignored.
void SocialState::mark_read(std::string_view username, const std::optional<std::vector<std::string>>& ids) {
  std::lock_guard lock(mu_);
  for (auto& item : account_locked(username).notifications) {
    if (!item.is_object()) continue;
    bool chosen = !ids;
    if (ids) {
      auto id = text_member(item, "id");
      // An item without a text id can never be picked by a list, but marking all still reaches it.
      for (const auto& wanted : *ids) chosen = chosen || (id && *id == wanted);
    }
    if (chosen) item["is_read"] = true;
  }
}

Json SocialState::dashboard(std::string_view username) {
  std::lock_guard lock(mu_);
  auto& a = account_locked(username);
  Json playing = Json::array();
  // Of the demo friends two are playing, Sunfletch and Quillhaven.
  for (const auto& f : a.friends)
    if (f.is_object() && f.value("is_playing", false)) playing.push_back(f);
  // The 64-bit start value makes the whole sum 64 bits wide; a plain 0 would add in int.
  std::uint64_t total = std::accumulate(a.daily_minutes.begin(), a.daily_minutes.end(), std::uint64_t{0});
  Json stats = Json::object();
  stats["total_minutes"] = total;
  stats["daily_minutes"] = a.daily_minutes;
  Json out = Json::object();
  out["friends_playing"] = playing;
  out["news"] = news_;
  out["weekly_stats"] = stats;
  return out;
}

Json SocialState::cases_overlay(std::string_view username) {
  std::lock_guard lock(mu_);
  auto& a = account_locked(username);
  Json recent = Json::array();
  for (const auto& o : a.openings) {
    // Openings are kept newest first, so this takes the ten latest. After ten purchases the seeded
    // one drops out.
    if (recent.size() == 10) break;
    recent.push_back(o.record);
  }
  Json out = Json::object();
  out["balance"] = a.balance;
  // Both branches are wrapped in Json to give the conditional one type. An unset pack is sent as
  // null, not left out.
  out["active_pack_id"] = a.active_pack_id ? Json(*a.active_pack_id) : Json(nullptr);
  out["active_pack_name"] = a.active_pack_name ? Json(*a.active_pack_name) : Json(nullptr);
  // The catalogue is common to all accounts, unlike the balance and the openings.
  out["cases"] = catalogue_;
  out["recent_openings"] = recent;
  return out;
}

std::int32_t SocialState::balance(std::string_view username) {
  std::lock_guard lock(mu_);
  return account_locked(username).balance;
}

// A copy, newest first, that later openings do not change.
std::vector<CaseOpening> SocialState::openings(std::string_view username) {
  std::lock_guard lock(mu_);
  return account_locked(username).openings;
}

SocialState::OpenOutcome SocialState::open_case(std::string_view username, const std::string& case_id,
                                                const std::string& pack_id, const std::string& idempotency_key,
                                                const std::string& created_at) {
  // One lock spans the key check, the balance check and the charge, so two simultaneous requests
  // with the same key cannot both pay.
  std::lock_guard lock(mu_);
  auto& a = account_locked(username);
  // The same key answers the same opening and charges nothing again.
  for (const auto& o : a.openings) {
    if (o.idempotency_key != idempotency_key) continue;
    // Keys are looked up within one account. Reusing one for another case or pack is refused, not
    // answered with an unrelated record.
    if (o.case_id != case_id || o.pack_id != pack_id)
      return {409, "Idempotency key was already used for another opening", {}};
    // Comes before the catalogue and balance checks, so a repeat still succeeds when the case is
    // gone or the money is spent.
    return {200, {}, o.record};
  }
  const Json* found = nullptr;
  // The loop does not stop at a match, so the last of several cases with the same id is taken; the
  // server loop below works alike.
  for (const auto& c : catalogue_)
    if (c.is_object() && text_member(c, "id") == case_id) found = &c;
  if (!found) return {404, "Case not found", {}};
  // Static because member returns a reference, which must stay valid after the lambda ends. A
  // missing list then behaves as an empty one.
  static const Json kNone = Json::array();
  auto member = [&](const char* key) -> const Json& {
    auto it = found->find(key);
    return it == found->end() ? kNone : *it;
  };
  const Json* server = nullptr;
  for (const auto& s : member("servers"))
    if (s.is_object() && text_member(s, "pack_id") == pack_id) server = &s;
  if (!server) return {400, "This case is not offered on that server", {}};
  // A case without a price costs nothing.
  const std::int32_t price = found->value("price_giros", 0);
  // A balance equal to the price is enough and leaves 0.
  if (a.balance < price) return {402, "Not enough giros", {}};
  // The key alone steers the draw, so a test can pick a key to get a known prize from a given
  // reward list.
  const Json* prize = draw_reward(member("rewards"), idempotency_key);
  if (!prize) return {409, "This case has no rewards", {}};

  Json record = Json::object();
  // In a fresh account the key "abcdef123456" gives "op-2-abcdef12". The count keeps ids apart
  // when keys share their first eight characters; a shorter key is used whole.
  record["id"] = "op-" + std::to_string(a.openings.size() + 1) + "-" + idempotency_key.substr(0, 8);
  record["case_id"] = case_id;
  record["pack_id"] = pack_id;
  record["pack_name"] = server->value("name", "");
  record["price_giros"] = price;
  record["balance_before"] = a.balance;
  record["balance_after"] = a.balance - price;
  // The record carries the Ukrainian texts, and an absent one becomes an empty string.
  record["case_name"] = found->value("name_uk", "");
  record["reward_id"] = prize->value("id", "");
  record["reward_title"] = prize->value("title_uk", "");
  record["reward_type"] = prize->value("reward_type", "");
  record["reward_rarity"] = prize->value("rarity", "");
  record["grant_status"] = "granted";
  record["created_at"] = created_at;
  // The first change to the account: every refusal above leaves the balance and history untouched.
  a.balance -= price;
  // Inserted at the front to keep the newest-first order that cases_overlay relies on.
  a.openings.insert(a.openings.begin(), CaseOpening{idempotency_key, case_id, pack_id, record});
  return {200, {}, record};
}

void register_social_routes(DevService& service) {
  // The handlers capture this reference, so the state must live as long as the routes do.
  auto& state = service.state<SocialState>();

  // The pattern all these handlers follow: authenticate either yields the account, whose username
  // selects the data, or fills in the refusal to send.
  service.route("GET", "/friends/online", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    return Reply::json(200, state.friends(account->username));
  });

  service.route("GET", "/launcher/dashboard", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    return Reply::json(200, state.dashboard(account->username));
  });

  service.route("GET", "/cases/overlay", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    return Reply::json(200, state.cases_overlay(account->username));
  });

  service.route("POST", "/cases/{case_id}/open", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    // Exactly the two string members.
    auto body = request.json();
    // A size of 2 together with both names rules out further members. The contains tests run
    // before the indexing, so the type checks look only at members that exist.
    if (!body || !body->is_object() || body->size() != 2 || !body->contains("idempotency_key") ||
        !body->contains("pack_id") || !(*body)["idempotency_key"].is_string() || !(*body)["pack_id"].is_string())
      return Reply::detail(422, "The body must be {\"idempotency_key\": text, \"pack_id\": text}");
    const std::string key = (*body)["idempotency_key"].get<std::string>();
    // An empty key would make separate purchases look like repeats of one another.
    if (key.empty()) return Reply::detail(422, "idempotency_key must not be empty");
    // The time comes from the service's own clock, so created_at follows whatever that clock says.
    auto outcome = state.open_case(account->username, request.params.at("case_id"),
                                   (*body)["pack_id"].get<std::string>(), key, utc_text(service.now()));
    if (outcome.status != 200) return Reply::detail(outcome.status, outcome.detail);
    return Reply::json(200, outcome.opening);
  });

  service.route("GET", "/notifications/", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    // Exactly "true" filters; "1", "True" or no parameter lists everything.
    const bool unread_only = request.query_value("unread_only").value_or("false") == "true";
    return Reply::json(200, state.notifications(account->username, unread_only));
  });

  service.route("GET", "/notifications/unread-count", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    return Reply::json(200, Json{{"count", state.unread_count(account->username)}});
  });

  service.route("POST", "/notifications/mark-read", [&service, &state](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    // Exactly one member: "all": true, or "ids": a list of texts.
    auto body = request.json();
    const Reply invalid = Reply::detail(422, "The body must be {\"all\": true} or {\"ids\": [text, ...]}");
    if (!body || !body->is_object() || body->size() != 1) return invalid;
    if (body->contains("all")) {
      // {"all": false} is refused instead of being taken as a request to do nothing, and so are 1
      // and "true".
      if ((*body)["all"] != Json(true)) return invalid;
      state.mark_read(account->username, std::nullopt);
      return Reply::empty(204);
    }
    auto ids = body->find("ids");
    if (ids == body->end() || !ids->is_array()) return invalid;
    std::vector<std::string> wanted;
    for (const auto& id : *ids) {
      // The whole list is checked before anything is marked, so one bad id leaves all
      // notifications as they were.
      if (!id.is_string()) return invalid;
      wanted.push_back(id.get<std::string>());
    }
    // An empty list is valid: it marks nothing and still answers 204.
    state.mark_read(account->username, wanted);
    return Reply::empty(204);
  });
}

}  // namespace vm::devservice
