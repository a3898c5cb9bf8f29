// The one secret-store item that holds the API key, in the desktop's Secret
// Service (D-Bus session bus). The item is found by its attributes
// service=quillmere-tallyvane-gui, username=api-key, target=default; it is
// created in the default collection with an extra "application" attribute,
// a label and the key as "text/plain" secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane {

inline constexpr std::string_view kKeyringService = "quillmere-tallyvane-gui";
inline constexpr std::string_view kKeyringUsername = "api-key";
inline constexpr std::string_view kKeyringTarget = "default";
// Value of the "application" attribute: the name of this secret-store client.
inline constexpr std::string_view kKeyringClientName = "tallyvane-keyring";

// Error text of a lookup that matches no item; it is never logged.
inline constexpr std::string_view kNoEntryText = "No matching entry found in secure storage";

// Handle of the API-key item. Making it does not contact the Secret Service;
// each operation opens its own connection and blocks until the service
// answers (a locked collection may make the service ask the user).
class ApiKeyEntry {
public:
    // Replaces the secret of the one matching item (unlocking it first), or
    // creates the item in the default collection when none matches. Fails
    // when several items match.
    Result<void> set_secret(std::string_view secret) const;

    // The secret of the one matching item; none when no item matches. Fails
    // when several match, when the item stays locked or when the secret is
    // not UTF-8.
    Result<std::optional<std::string>> get_secret() const;

    // Deletes the one matching item. False when none matched.
    Result<bool> delete_item() const;

    // The item's label: "api-key@quillmere-tallyvane-gui:default" and, in
    // parentheses, this client's name and version.
    static std::string label();
};

// The handle of the API-key item, or the client's error text.
Result<ApiKeyEntry> api_key_entry();

// Stores key in the item, reporting the first failure.
Result<void> keyring_store(std::string_view key);

// Stores key in the item; every failure is dropped.
void keyring_set(std::string_view key);

// The key held in the item, for the start-up: none when there is no item or
// it cannot be read; failures other than a missing item are logged as WARN
// "Failed to create keyring entry: {}" or
// "Failed to read API key from keyring: {}".
std::optional<std::string> keyring_get();

// Deletes the item; every failure (no item included) is dropped.
void keyring_delete();

}  // namespace tallyvane
