/*
 * Serves the page's settings commands from the shared store and reports two facts about the
 * computer. Each saving command opens the store and then edits its JSON object in one transaction,
 * so a change is kept whole or not at all. The two saves that take values tidy them before the
 * transaction begins. The registration at the end binds the bodies to their command names and
 * argument lists.
 */
#include "app/settings_commands.hpp"

#include "core/settings_store.hpp"
#include "core/text.hpp"
#include "packs/install_layout.hpp"
#include "platform/system.hpp"

namespace vm::app {
namespace {

constexpr const char* kSettingsInitialized = "settings_initialized";
constexpr const char* kRamMb = "ram_mb";
constexpr const char* kInstallDir = "install_dir";
constexpr const char* kOptionalMods = "optional_mods";

Result<std::shared_ptr<SettingsStore>> open_store(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return fail("Store error: {}", store.error());
  return store;
}

// Applies a change and saves; a failed save is rolled back in memory so no
// later save writes what the player was told failed.
Result<Json> change_and_save(SettingsStore& store, const std::function<void(Json&)>& change) {
  Status saved = store.transact(change);
  if (!saved) return fail("Save error: {}", saved.error());
  return Json(nullptr);
}

}  // namespace

Result<Json> save_settings(AppHandle& app, std::uint32_t ram_mb, const std::optional<std::string>& install_dir) {
  auto store = open_store(app);
  if (!store) return std::move(store).take_error();
  const std::uint32_t memory = normalize_ram_mb(ram_mb);
  std::optional<std::string> folder;
  if (install_dir && !is_blank(*install_dir)) folder = trimmed(*install_dir);
  // A folder the game cannot be started from is refused before anything is
  // stored: the player hears why now, not at the launch.
  if (folder) VM_TRY(check_install_folder(packs::install_folder_of(*folder)));
  // The memory value stored is the normalised one, not the number the page sent, so a later load
  // may answer something different from what was entered.
  return change_and_save(**store, [&](Json& object) {
    object[kSettingsInitialized] = true;
    object[kRamMb] = memory;
    if (folder) object[kInstallDir] = *folder;  // blank or absent keeps the stored folder
  });
}

// Unlike the other store commands, this one has no error answer: if the store cannot be opened,
// the result is an empty object without even has_settings. The start-up code also puts this answer
// into the main window's page, so both users depend on its shape.
Json load_settings(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return Json::object();
  auto initialized = (*store)->get(kSettingsInitialized);
  auto ram = (*store)->get(kRamMb);
  auto folder = (*store)->get(kInstallDir);
  // A stored memory size or folder counts as settings even without the mark. With the mark alone,
  // has_settings is true while ram_mb and install_dir are null.
  const bool has_settings = (initialized && *initialized == Json(true)) || ram.has_value() || folder.has_value();
  // Keys in byte order.
  Json answer = Json::object();
  answer["has_settings"] = has_settings;
  answer["install_dir"] = folder ? *folder : Json(nullptr);
  answer["ram_mb"] = ram ? *ram : Json(nullptr);
  return answer;
}

Result<Json> mark_settings_initialized(AppHandle& app) {
  auto store = open_store(app);
  if (!store) return std::move(store).take_error();
  return change_and_save(**store, [](Json& object) { object[kSettingsInitialized] = true; });
}

Result<Json> load_optional_mods(AppHandle& app, const std::string& pack_id) {
  auto store = open_store(app);
  if (!store) return std::move(store).take_error();
  Json ids = Json::array();
  auto mods = (*store)->get(kOptionalMods);
  // No stored choice is a normal state, not an error: a missing or wrongly typed value gives an
  // empty list.
  if (!mods || !mods->is_object()) return ids;
  auto entry = mods->find(pack_id);
  if (entry == mods->end() || !entry->is_array()) return ids;
  for (const auto& item : *entry) {
    if (item.is_string()) ids.push_back(item);
  }
  return ids;
}

Result<Json> save_optional_mods(AppHandle& app, const std::string& pack_id, const std::vector<std::string>& file_ids) {
  auto store = open_store(app);
  if (!store) return std::move(store).take_error();
  const auto kept = filter_optional_file_ids(file_ids);
  return change_and_save(**store, [&](Json& object) {
    Json mods = Json::object();
    // The current map is read inside the transaction and copied, so the choices of other packs
    // survive. A value that is not an object is replaced by a fresh map.
    auto current = object.find(kOptionalMods);
    if (current != object.end() && current->is_object()) mods = *current;
    // An empty choice removes the pack's entry instead of storing an empty list; loading answers
    // an empty list in both cases.
    if (kept.empty()) {
      mods.erase(pack_id);
    } else {
      mods[pack_id] = kept;
    }
    object[kOptionalMods] = std::move(mods);
  });
}

std::string get_default_install_dir(AppHandle& app) {
  if (!app.app_data_dir) return "";
  auto dir = app.app_data_dir();
  if (!dir) return "";
  // A Linux path may hold bytes that are not UTF-8, while the answer travels as JSON text.
  return to_valid_utf8(dir->string());
}

std::uint64_t get_system_memory_mb(AppHandle& app) {
  if (app.system == nullptr) return 0;
  // Shifting by 20 divides by 1048576 and rounds down: 8589934592 bytes become 8192.
  return app.system->total_memory_bytes() >> 20;
}

// An argument name in a command's list must match the one its lambda reads. Mode::Now runs the
// body on the calling thread, so a save finishes before the page's call is answered.
void register_settings_commands(CommandTable& table) {
  table.add({"save_settings", Mode::Now, {{"ramMb", ArgType::U32}, {"installDir", ArgType::OptText}},
             [](CallContext& c, const Args& a) { return save_settings(c.app, a.u32("ramMb"), a.opt_text("installDir")); }});
  table.add({"load_settings", Mode::Now, {},
             [](CallContext& c, const Args&) -> Result<Json> { return load_settings(c.app); }});
  table.add({"mark_settings_initialized", Mode::Now, {},
             [](CallContext& c, const Args&) { return mark_settings_initialized(c.app); }});
  table.add({"load_optional_mods", Mode::Now, {{"packId", ArgType::Text}},
             [](CallContext& c, const Args& a) { return load_optional_mods(c.app, a.text("packId")); }});
  table.add({"save_optional_mods", Mode::Now, {{"packId", ArgType::Text}, {"fileIds", ArgType::TextList}},
             [](CallContext& c, const Args& a) { return save_optional_mods(c.app, a.text("packId"), a.list("fileIds")); }});
  table.add({"get_default_install_dir", Mode::Now, {},
             [](CallContext& c, const Args&) -> Result<Json> { return Json(get_default_install_dir(c.app)); }});
  table.add({"get_system_memory_mb", Mode::Now, {},
             [](CallContext& c, const Args&) -> Result<Json> { return Json(get_system_memory_mb(c.app)); }});
}

}  // namespace vm::app
