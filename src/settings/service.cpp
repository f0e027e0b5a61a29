/*
 * Keeps one normalised settings record in memory and mirrors it to a JSON file through the storage
 * layer. The record is loaded once at construction; every change normalises it, updates memory and
 * rewrites the whole file under the same lock, so concurrent writers are serialised.
 */
#include "settings/settings.h"
#include "storage/storage.h"

namespace orvo::settings {

Service::Service(std::string path) : path_(std::move(path)) { Load(); }

std::unique_ptr<Service> Service::NewService() {
  return std::make_unique<Service>(storage::DataPath("settings.enc"));
}

void Service::Load() {
  std::lock_guard lock(mu_);
  data_ = Data{};
  if (path_.empty()) return;
  ordered_json raw;
  if (!storage::ReadJSON(path_, raw)) return;
  // Decoding starts from the zero record, not the defaults: a key missing from the file leaves an
  // empty text or index 0, which normalize turns into the default (index 0 stays 0).
  Data read = ZeroData();
  if (!FromJSON(raw, read)) return;
  data_ = normalize(read);
}

Data Service::Get() const {
  std::lock_guard lock(mu_);
  return data_;
}

Status Service::Set(const Data& d) {
  std::lock_guard lock(mu_);
  data_ = normalize(d);
  return saveLocked();
}

Status Service::UpdateLocale(std::string_view locale) {
  std::lock_guard lock(mu_);
  data_.Locale = normalizeLocale(locale);
  return saveLocked();
}

Status Service::ClearUserScoped() {
  std::lock_guard lock(mu_);
  data_.SelectedIndex = -1;
  data_.ProviderID.clear();
  data_.CollapsedSources.reset();
  return saveLocked();
}

Status Service::saveLocked() {
  if (path_.empty()) return Ok();
  return storage::WriteJSON(path_, ToJSON(data_));
}

}  // namespace orvo::settings
