/*
 * Stores, reads and deletes the API key in the desktop Secret Service through libsecret's blocking
 * calls. Each ApiKeyEntry operation opens its own service connection and searches by the three
 * lookup attributes. It then acts only when exactly one item matches: no match means create (set),
 * no key (get) or false (delete), and several matches give an error that lists the items' object
 * paths. GErrors are turned into two error texts by from_gerror: an unreachable bus or provider,
 * and a locked store. The keyring_* functions wrap an entry and differ only in which failures they
 * log or drop.
 */
#include "app/settings/secret_store.hpp"

#include <memory>
#include <vector>

#include <libsecret/secret.h>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/unique_handle.hpp"
#include "core/version.hpp"
#include "types/utf8.hpp"

namespace tallyvane {
namespace {

// Attributes are plain strings, matched without the schema-name attribute:
// the search finds the item by its three attributes alone, also one that an
// earlier version created with the schema's name as a fifth attribute.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The attribute values are kept as std::string so that c_str() yields pointers that live as long
// as the program. lookup_attributes builds its hash table without destroy functions and stores
// these pointers as they are.
const std::string kService(kKeyringService);
const std::string kUsername(kKeyringUsername);
const std::string kTarget(kKeyringTarget);
const std::string kClientName(kKeyringClientName);

template <class T>
using GPtr = UniqueHandle<T, g_object_unref>;
using ErrorPtr = UniqueHandle<GError, g_error_free>;
using HashPtr = UniqueHandle<GHashTable, g_hash_table_unref>;
using ValuePtr = UniqueHandle<SecretValue, secret_value_unref>;

// Owns the items of a search.
class ItemList {
public:
    // Takes ownership of the list and of one reference per item; the destructor drops both. A null
    // list is an empty search and is freed without effect.
    explicit ItemList(GList* list) : list_(list) {}
    ~ItemList() { g_list_free_full(list_, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    // The pointers are borrowed: they stay valid only while this ItemList lives. That is why
    // callers keep `found` alive for as long as they use the vector.
    std::vector<SecretItem*> items() const {
        std::vector<SecretItem*> out;
        for (GList* l = list_; l; l = l->next) out.push_back(static_cast<SecretItem*>(l->data));
        return out;
    }

private:
    GList* list_;
};

Error platform_failure(const std::string& what) { return make_error("Platform secure storage failure: " + what); }
Error no_storage_access(const std::string& what) {
    return make_error("Couldn't access platform secure storage: " + what);
}

// Any GIO error counts as unreachable. Among D-Bus errors, only those meaning that no service,
// owner or server is there, or that starting it failed, count.
bool is_unreachable(const GError* e) {
    if (e->domain == G_IO_ERROR) return true;  // no bus, dead socket, closed connection
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_FAILED: return true;
        default: return false;
    }
}

// Unreachability is tested first, so a GIO or D-Bus error never reaches the locked test. Only
// SECRET_ERROR_IS_LOCKED gives the "Couldn't access" text; every other error keeps the service's
// message after "Secret Service: ".
Error from_gerror(const GError* e) {
    if (is_unreachable(e)) return platform_failure("No DBus session or Secret Service provider found");
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
        return no_storage_access(std::string("Secret Service: ") + e->message);
    return platform_failure(std::string("Secret Service: ") + e->message);
}

Error dismissed() { return no_storage_access("Secret Service: unlock prompt was dismissed"); }

Result<GPtr<SecretService>> open_service() {
    GError* raw = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr err(raw);
    // A null service without a GError is still a failure and gets the same text as an unreachable
    // provider.
    if (!service) {
        if (err) return from_gerror(err.get());
        return platform_failure("No DBus session or Secret Service provider found");
    }
    return GPtr<SecretService>(service);
}

HashPtr lookup_attributes() {
    HashPtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(kService.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("username"), const_cast<char*>(kUsername.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("target"), const_cast<char*>(kTarget.c_str()));
    return attrs;
}

// The matching items, unlocked where the service allows.
Result<std::unique_ptr<ItemList>> search(SecretService* service, bool load_secrets) {
    auto attrs = lookup_attributes();
    // SEARCH_ALL returns every match rather than the first one, so callers can detect duplicates.
    // SEARCH_UNLOCK asks the service to unlock the matches, which may prompt the user. Secrets are
    // loaded only for get_secret.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(service, &kSchema, attrs.get(), static_cast<SecretSearchFlags>(flags),
                                              nullptr, &raw);
    ErrorPtr err(raw);
    // The list is wrapped before the error test so that items returned alongside an error are
    // still released.
    auto list = std::make_unique<ItemList>(found);
    if (err) return from_gerror(err.get());
    return list;
}

// For two matches the text is "Entry is matched by 2 credentials: [<path>, <path>]"; an item
// without an object path shows "?".
Error ambiguous(const std::vector<SecretItem*>& items) {
    std::string paths = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) paths += ", ";
        const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(items[i]));
        paths += path ? path : "?";
    }
    paths += "]";
    return make_error("Entry is matched by " + std::to_string(items.size()) + " credentials: " + paths);
}

ValuePtr text_value(std::string_view secret) {
    return ValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

Result<void> create_item(SecretService* service, std::string_view secret) {
    GError* raw = nullptr;
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr err(raw);
    if (err) return from_gerror(err.get());
    if (!collection) return platform_failure("Secret Service: no result found");
    // The service can return from an unlock without an error and still leave the collection
    // locked; that case is read as a dismissed prompt.
    if (secret_collection_get_locked(collection.get())) {
        // A one-node list built on the stack and owning nothing; the collection's reference stays
        // with `collection`.
        GList one{collection.get(), nullptr, nullptr};
        GError* raw_unlock = nullptr;
        secret_service_unlock_sync(service, &one, nullptr, nullptr, &raw_unlock);
        ErrorPtr unlock_err(raw_unlock);
        if (unlock_err) return from_gerror(unlock_err.get());
        if (secret_collection_get_locked(collection.get())) return dismissed();
    }
    HashPtr attrs = lookup_attributes();
    // The "application" attribute is added only on creation. Lookups leave it out, so the item is
    // found whether or not it carries it.
    g_hash_table_insert(attrs.get(), const_cast<char*>("application"), const_cast<char*>(kClientName.c_str()));
    const std::string label = ApiKeyEntry::label();
    auto value = text_value(secret);
    GError* raw_create = nullptr;
    // No schema here: given one, the library adds its name as a fifth
    // attribute ("xdg:schema") to the item it creates.
    GPtr<SecretItem> item(secret_item_create_sync(collection.get(), nullptr, attrs.get(), label.c_str(), value.get(),
                                                  SECRET_ITEM_CREATE_NONE, nullptr, &raw_create));
    ErrorPtr create_err(raw_create);
    if (create_err) return from_gerror(create_err.get());
    if (!item) return platform_failure("Secret Service: no result found");
    return {};
}

}  // namespace

// The version is the text of kVersionText up to its first blank, or all of it when there is none.
std::string ApiKeyEntry::label() {
    std::string_view version = kVersionText;
    version = version.substr(0, version.find(' '));
    return std::string(kKeyringUsername) + "@" + kService + ":" + kTarget + " (" + kClientName + " v" +
           std::string(version) + ")";
}

Result<void> ApiKeyEntry::set_secret(std::string_view secret) const {
    auto service = open_service();
    if (!service) return std::move(service).take_error();
    auto found = search(service->get(), false);
    if (!found) return std::move(found).take_error();
    const auto items = (*found)->items();
    if (items.empty()) return create_item(service->get(), secret);
    if (items.size() > 1) return ambiguous(items);
    SecretItem* item = items.front();
    // The search already asked for an unlock, so an item still locked here means the unlock was
    // not granted.
    if (secret_item_get_locked(item)) return dismissed();
    auto value = text_value(secret);
    GError* raw = nullptr;
    secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    ErrorPtr err(raw);
    if (err) return from_gerror(err.get());
    return {};
}

Result<std::optional<std::string>> ApiKeyEntry::get_secret() const {
    auto service = open_service();
    if (!service) return std::move(service).take_error();
    auto found = search(service->get(), true);
    if (!found) return std::move(found).take_error();
    const auto items = (*found)->items();
    if (items.empty()) return std::optional<std::string>{};
    if (items.size() > 1) return ambiguous(items);
    SecretItem* item = items.front();
    if (secret_item_get_locked(item)) return dismissed();
    // The secret can be missing even after a search with LOAD_SECRETS. It is then loaded
    // explicitly, and a second miss is a failure.
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        GError* raw = nullptr;
        secret_item_load_secret_sync(item, nullptr, &raw);
        ErrorPtr err(raw);
        if (err) return from_gerror(err.get());
        value.reset(secret_item_get_secret(item));
        if (!value) return platform_failure("Secret Service: no result found");
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // Bytes that are not valid UTF-8 are refused rather than returned as the key.
    if (!utf8::valid(std::string_view(data, length))) return make_error("Data is not UTF-8 encoded");
    return std::optional<std::string>(std::string(data, length));
}

Result<bool> ApiKeyEntry::delete_item() const {
    auto service = open_service();
    if (!service) return std::move(service).take_error();
    auto found = search(service->get(), false);
    if (!found) return std::move(found).take_error();
    const auto items = (*found)->items();
    if (items.empty()) return false;
    if (items.size() > 1) return ambiguous(items);
    GError* raw = nullptr;
    secret_item_delete_sync(items.front(), nullptr, &raw);
    ErrorPtr err(raw);
    if (err) return from_gerror(err.get());
    return true;
}

// Creating the entry never fails here, yet every caller still checks the Result.
Result<ApiKeyEntry> api_key_entry() { return ApiKeyEntry{}; }

Result<void> keyring_store(std::string_view key) {
    auto entry = api_key_entry();
    if (!entry) return std::move(entry).take_error();
    return entry->set_secret(key);
}

// Both the error and the success are discarded, so the caller learns nothing.
void keyring_set(std::string_view key) { (void)keyring_store(key); }

// A missing item is not an error from get_secret but an empty optional, so it passes through
// without a WARN line. Error texts are escaped before logging because they may hold the service's
// own message.
std::optional<std::string> keyring_get() {
    auto entry = api_key_entry();
    if (!entry) {
        log::get(log::kGuiTarget)->warn("Failed to create keyring entry: {}", log::escape_controls(entry.error()));
        return std::nullopt;
    }
    auto secret = entry->get_secret();
    if (!secret) {
        log::get(log::kGuiTarget)
            ->warn("Failed to read API key from keyring: {}", log::escape_controls(secret.error()));
        return std::nullopt;
    }
    return std::move(secret).value();
}

void keyring_delete() {
    // No item, false and every error are all ignored alike.
    if (auto entry = api_key_entry()) (void)entry->delete_item();
}

}  // namespace tallyvane
