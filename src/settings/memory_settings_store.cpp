/*
 * Keeps two in-memory keys, one per scope. Each key holds committed values, a queue of pending
 * writes and a log of committed names. Reads look at the pending writes first, newest first, and
 * then at the committed values. WriteInt and WriteText only queue; Commit moves the queue into the
 * values when the key exists and is writable, and otherwise drops it. SetInt, SetText and Get work
 * on the committed values directly and never touch the queue or the log.
 */
#include "settings/memory_settings_store.h"

namespace korvis::settings {

void MemorySettingsStore::SetInt(SettingsScope scope, const std::string& name, int32_t value) {
    key(scope).exists = true;
    key(scope).values[name] = value;
}

void MemorySettingsStore::SetText(SettingsScope scope, const std::string& name, const std::string& value) {
    key(scope).exists = true;
    key(scope).values[name] = value;
}

void MemorySettingsStore::SetKey(SettingsScope scope, bool exists) {
    key(scope).exists = exists;
    // Removing a key also drops its values, so a key made again starts empty; the pending queue is
    // left as it is.
    if (!exists) key(scope).values.clear();
}

void MemorySettingsStore::SetWritable(SettingsScope scope, bool writable) { key(scope).writable = writable; }

std::optional<MemorySettingsStore::Value> MemorySettingsStore::Get(SettingsScope scope,
                                                                   const std::string& name) const {
    const Key& k = key(scope);
    auto it = k.values.find(name);
    if (it == k.values.end()) return std::nullopt;
    return it->second;
}

const std::vector<std::string>& MemorySettingsStore::WriteLog(SettingsScope scope) const { return key(scope).log; }

bool MemorySettingsStore::KeyExists(SettingsScope scope) { return key(scope).exists; }

bool MemorySettingsStore::CreateKey(SettingsScope scope) {
    Key& k = key(scope);
    // A key that already exists counts as created even when it is not writable.
    if (k.exists) return true;
    if (!k.writable) return false;
    k.exists = true;
    return true;
}

const MemorySettingsStore::Value* MemorySettingsStore::find(SettingsScope scope, std::string_view name) {
    Key& k = key(scope);
    // A missing key hides its pending writes as well.
    if (!k.exists) return nullptr;
    // The queue is searched from the newest end so that the last write of a name wins.
    for (auto it = k.pending.rbegin(); it != k.pending.rend(); ++it)
        if (it->first == name) return &it->second;
    auto it = k.values.find(name);
    return it == k.values.end() ? nullptr : &it->second;
}

bool MemorySettingsStore::ValueExists(SettingsScope scope, std::string_view name) { return find(scope, name); }

SettingsStatus MemorySettingsStore::ReadInt(SettingsScope scope, std::string_view name, int32_t& out) {
    // A missing key gives Failed, which callers tell apart from Missing, a value that is absent.
    if (!key(scope).exists) return SettingsStatus::Failed;
    const Value* v = find(scope, name);
    if (!v) return SettingsStatus::Missing;
    if (!std::holds_alternative<int32_t>(*v)) return SettingsStatus::WrongType;
    out = std::get<int32_t>(*v);
    return SettingsStatus::Ok;
}

SettingsStatus MemorySettingsStore::ReadText(SettingsScope scope, std::string_view name, std::string& out) {
    if (!key(scope).exists) return SettingsStatus::Failed;
    const Value* v = find(scope, name);
    if (!v) return SettingsStatus::Missing;
    if (!std::holds_alternative<std::string>(*v)) return SettingsStatus::WrongType;
    out = std::get<std::string>(*v);
    return SettingsStatus::Ok;
}

void MemorySettingsStore::WriteInt(SettingsScope scope, std::string_view name, int32_t value) {
    key(scope).pending.emplace_back(std::string(name), value);
}

void MemorySettingsStore::WriteText(SettingsScope scope, std::string_view name, std::string_view value) {
    key(scope).pending.emplace_back(std::string(name), std::string(value));
}

bool MemorySettingsStore::Commit(SettingsScope scope) {
    Key& k = key(scope);
    // The queue is taken and emptied before the checks, so a failed commit discards the writes
    // instead of keeping them for a later try.
    auto pending = std::move(k.pending);
    k.pending.clear();
    // On a missing or read-only key, the commit counts as successful only when nothing was queued.
    if (!k.exists || !k.writable) return pending.empty();
    for (auto& [name, value] : pending) {
        // The log records every committed name in write order, duplicates included.
        k.log.push_back(name);
        k.values[name] = std::move(value);
    }
    return true;
}

}  // namespace korvis::settings
