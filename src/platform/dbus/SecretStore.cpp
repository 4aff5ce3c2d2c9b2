/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls, and turns each
 * failure into a KeychainWrite status. Operations connect first; those on existing items then
 * search by service and account. Reading and updating go through withUnlockedItem, which works on
 * the first match only, while remove takes every match. Finding never unlocks, and the others
 * prompt only when `mayPrompt` allows it. No item or connection is kept here between calls, so
 * each operation looks its items up afresh.
 */
#include "platform/dbus/SecretStore.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>

#include "platform/dbus/KeychainWrite.h"

namespace SecretStore {
namespace {
// With no schema flags, libsecret matches the schema's name as well as the attributes, so items
// stored under another schema are not found. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.mirelquist.brevane.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owns the GError that a libsecret call may fill in and frees it at the end of the scope. Use one
// holder for one failing call: GLib expects the error to be null when a call begins.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  // Meant for after a failure: with no error set it still answers kFailed, never success. Codes
  // are compared only together with their domain, since the same number means different things in
  // different domains.
  int32_t status() const {
    if (!error) return KeychainWrite::kFailed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return KeychainWrite::kInteractionNotAllowed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) return KeychainWrite::kItemNotFound;
    // Trouble on the bus or in the transport counts as the store being out of reach, not as a
    // fault of the item.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return KeychainWrite::kNotAvailable;
    return KeychainWrite::kFailed;
  }
};

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using Service = std::unique_ptr<SecretService, Unref>;

// Writes `status` only on failure, so callers set it to kSuccess beforehand. The returned pointer
// owns one reference and drops it when the caller's scope ends.
Service connect(int32_t* status) {
  GErrorHolder e;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
  if (!service) *status = KeychainWrite::kNotAvailable;
  return Service(service);
}

// The attribute table of a search or a store; the texts live as long as `keep`.
GHashTable* table(const QMap<QString, QString>& attributes, QList<QByteArray>& keep) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    keep << it.key().toUtf8() << it.value().toUtf8();
    // The table copies no text and frees none; it holds bare pointers into `keep`. Growing the
    // list moves the QByteArray objects but not the heap text they point to, so earlier entries
    // stay valid. `keep` must outlive every use of the table.
    g_hash_table_insert(t, keep[keep.size() - 2].data(), keep.last().data());
  }
  return t;
}

QMap<QString, QString> identity(const QString& service, const QString& account) {
  return {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}};
}

// The items of that service and account, locked ones included; nothing is unlocked.
GList* search(SecretService* service, const QString& serviceName, const QString& account, int32_t* status) {
  QList<QByteArray> keep;
  GHashTable* attributes = table(identity(serviceName, account), keep);
  GErrorHolder e;
  // Asks for all matches but neither to unlock them nor to load their secrets, so this raises no
  // prompt and a reader must load the secret itself. A null list without an error means that
  // nothing matched.
  GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &e.error);
  g_hash_table_unref(attributes);
  if (e.error) *status = e.status();
  return items;
}

void freeItems(GList* items) { g_list_free_full(items, g_object_unref); }

// Unlocks the items when they are locked and a prompt may do it.
int32_t unlocked(SecretService* service, GList* items, bool mayPrompt) {
  // An empty list counts as unlocked and gives kSuccess, so callers deal with "not found" before
  // they come here.
  bool anyLocked = false;
  for (GList* l = items; l; l = l->next) anyLocked = anyLocked || secret_item_get_locked(SECRET_ITEM(l->data));
  if (!anyLocked) return KeychainWrite::kSuccess;
  if (!mayPrompt) return KeychainWrite::kInteractionNotAllowed;
  GErrorHolder e;
  GList* done = nullptr;
  secret_service_unlock_sync(service, items, nullptr, &done, &e.error);
  // The user may dismiss the prompt without an error being set, so the counts decide: with two
  // items passed and one unlocked, the answer is kInteractionNotAllowed.
  const bool all = g_list_length(done) == g_list_length(items);
  g_list_free_full(done, g_object_unref);
  if (e.error) return e.status();
  return all ? KeychainWrite::kSuccess : KeychainWrite::kInteractionNotAllowed;
}

// Runs `use` on the first item of that service and account once it is unlocked; its status, or
// why the item could not be had.
int32_t withUnlockedItem(const QString& serviceName, const QString& account, bool mayPrompt,
                         const std::function<int32_t(SecretItem*)>& use) {
  int32_t status = KeychainWrite::kSuccess;
  Service service = connect(&status);
  if (!service) return status;
  GList* items = search(service.get(), serviceName, account, &status);
  if (status != KeychainWrite::kSuccess) return status;
  if (!items) return KeychainWrite::kItemNotFound;
  // The extra reference keeps the first item alive when the search list is freed. Only this one
  // goes on to be unlocked, so further matches cannot cause a prompt.
  GList* first = g_list_append(nullptr, g_object_ref(items->data));
  freeItems(items);
  status = unlocked(service.get(), first, mayPrompt);
  if (status == KeychainWrite::kSuccess) status = use(SECRET_ITEM(first->data));
  freeItems(first);
  return status;
}

QMap<QString, QString> readAttributes(SecretItem* item) {
  QMap<QString, QString> out;
  GHashTable* attributes = secret_item_get_attributes(item);
  GHashTableIter it;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&it, attributes);
  // The keys and values belong to the table, so they are copied into QStrings before it is
  // released.
  while (g_hash_table_iter_next(&it, &key, &value))
    out.insert(QString::fromUtf8(static_cast<const char*>(key)), QString::fromUtf8(static_cast<const char*>(value)));
  g_hash_table_unref(attributes);
  return out;
}
}  // namespace

int32_t find(const QString& serviceName, const QString& account, ItemInfo* info) {
  int32_t status = KeychainWrite::kSuccess;
  Service service = connect(&status);
  if (!service) return status;
  GList* items = search(service.get(), serviceName, account, &status);
  if (status != KeychainWrite::kSuccess) return status;
  if (!items) return KeychainWrite::kItemNotFound;
  // A caller that only wants to know whether the item exists passes null. With several matches the
  // first one is described.
  if (info) {
    SecretItem* item = SECRET_ITEM(items->data);
    info->locked = secret_item_get_locked(item);
    gchar* label = secret_item_get_label(item);
    info->label = QString::fromUtf8(label);
    g_free(label);
    info->attributes = readAttributes(item);
  }
  freeItems(items);
  return KeychainWrite::kSuccess;
}

int32_t read(const QString& serviceName, const QString& account, QByteArray* secret, bool mayPrompt) {
  return withUnlockedItem(serviceName, account, mayPrompt, [secret](SecretItem* item) {
    GErrorHolder e;
    // The search did not fetch the secret, so it is loaded now, which needs the item unlocked.
    if (!secret_item_load_secret_sync(item, nullptr, &e.error)) return e.status();
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return KeychainWrite::kFailed;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copies by length, so zero bytes inside the secret survive, and does so before the value that
    // owns the bytes is released.
    if (secret) *secret = QByteArray(bytes, qsizetype(length));
    secret_value_unref(value);
    return KeychainWrite::kSuccess;
  });
}

int32_t update(const QString& serviceName, const QString& account, const QByteArray& secret, const QString& label,
               const QMap<QString, QString>& attributes, bool mayPrompt) {
  return withUnlockedItem(serviceName, account, mayPrompt, [&](SecretItem* item) {
    QMap<QString, QString> all = attributes;
    // Inserted last, so the identity wins over any "service" or "account" among the caller's
    // attributes and the item can still be found under the same pair.
    all.insert(identity(serviceName, account));
    QList<QByteArray> keep;
    GHashTable* t = table(all, keep);
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GErrorHolder e;
    const QByteArray labelBytes = label.toUtf8();
    // The chain stops at the first failure, which leaves `e` holding that one error. Steps already
    // done are not rolled back: if the label fails, the new secret and attributes stay.
    const bool ok = secret_item_set_secret_sync(item, value, nullptr, &e.error) &&
                    secret_item_set_attributes_sync(item, schema(), t, nullptr, &e.error) &&
                    secret_item_set_label_sync(item, labelBytes.constData(), nullptr, &e.error);
    secret_value_unref(value);
    g_hash_table_unref(t);
    return ok ? KeychainWrite::kSuccess : e.status();
  });
}

int32_t add(const QString& serviceName, const QString& account, const QByteArray& secret, const QString& label,
            const QMap<QString, QString>& attributes, bool mayPrompt) {
  int32_t status = KeychainWrite::kSuccess;
  Service service = connect(&status);
  if (!service) return status;
  // Storing into a locked collection could raise a prompt, so this is settled beforehand. A
  // missing default collection also counts as not unlocked and gives the same status.
  if (!mayPrompt && !defaultCollectionUnlocked()) return KeychainWrite::kInteractionNotAllowed;
  QMap<QString, QString> all = attributes;
  all.insert(identity(serviceName, account));
  QList<QByteArray> keep;
  GHashTable* t = table(all, keep);
  SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
  GErrorHolder e;
  const QByteArray labelBytes = label.toUtf8();
  // libsecret updates an item in the collection whose attributes match these, instead of adding a
  // second one.
  const bool ok = secret_service_store_sync(service.get(), schema(), t, SECRET_COLLECTION_DEFAULT, labelBytes.constData(),
                                            value, nullptr, &e.error);
  secret_value_unref(value);
  g_hash_table_unref(t);
  return ok ? KeychainWrite::kSuccess : e.status();
}

int32_t remove(const QString& serviceName, const QString& account, bool mayPrompt) {
  int32_t status = KeychainWrite::kSuccess;
  Service service = connect(&status);
  if (!service) return status;
  GList* items = search(service.get(), serviceName, account, &status);
  if (status != KeychainWrite::kSuccess) return status;
  if (!items) return KeychainWrite::kItemNotFound;
  // All matches are unlocked before the first deletion, so a refused prompt deletes nothing. After
  // that the loop ends at the first failure, and items already deleted stay deleted.
  status = unlocked(service.get(), items, mayPrompt);
  for (GList* l = items; l && status == KeychainWrite::kSuccess; l = l->next) {
    GErrorHolder e;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &e.error)) status = e.status();
  }
  freeItems(items);
  return status;
}

bool available() {
  int32_t status = KeychainWrite::kSuccess;
  return connect(&status) != nullptr;
}

bool lockDefaultCollectionForTesting() {
  int32_t status = KeychainWrite::kSuccess;
  Service service = connect(&status);
  if (!service) return false;
  GErrorHolder e;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
  if (!collection) return false;
  // The list takes over the collection's reference, so freeing the list with its elements releases
  // the collection too.
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service.get(), objects, nullptr, nullptr, &e.error);
  g_list_free_full(objects, g_object_unref);
  // The call returns how many objects it locked, so zero or an error value gives false.
  return locked > 0;
}

bool defaultCollectionUnlocked() {
  int32_t status = KeychainWrite::kSuccess;
  Service service = connect(&status);
  if (!service) return false;
  GErrorHolder e;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
  // No default collection, like no service, reads as not unlocked.
  if (!collection) return false;
  const bool open = !secret_collection_get_locked(collection);
  g_object_unref(collection);
  return open;
}
}  // namespace SecretStore
