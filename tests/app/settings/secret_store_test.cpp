// The API-key item against the session's real Secret Service.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "app/settings/secret_store.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

const std::string kService(kKeyringService);

using SecretStore = test::WithKeyring<>;

TEST_F(SecretStore, SetReadReplaceDelete) {
    auto entry = api_key_entry();
    ASSERT_TRUE(entry.ok()) << entry.error();

    auto missing = entry->get_secret();
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());
    auto nothing_deleted = entry->delete_item();
    ASSERT_TRUE(nothing_deleted.ok()) << nothing_deleted.error();
    EXPECT_FALSE(*nothing_deleted);

    // Keys as they may come from the page: plain, with query-special
    // characters and non-ASCII text.
    for (const std::string key : {"first-key", "a b&c=d#e+f", "cl\xC3\xA9-\xE2\x82\xAC"}) {
        auto set = entry->set_secret(key);
        ASSERT_TRUE(set.ok()) << set.error();
        auto got = entry->get_secret();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->value_or("<none>"), key);
        // Replacing keeps one item.
        EXPECT_EQ(test::keyring_search("service", kService).size(), 1u);
    }

    auto deleted = entry->delete_item();
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_TRUE(*deleted);
    auto after = entry->get_secret();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_FALSE(after->has_value());
    EXPECT_TRUE(test::keyring_search("service", kService).empty());
}

// The attributes of the items created on the session bus while act runs, as
// the program's requests to the Secret Service carry them (dbus-monitor on
// the bus): the service itself may add a schema name of its own later, when
// it reads its keyring file again, so only the request shows what the
// program wrote.
std::vector<std::map<std::string, std::string>> created_attributes(const std::function<void()>& act) {
    test::TempDir dir;
    const auto out = dir.path() / "monitor.txt";
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string pid_file = (dir.path() / "pid").string();
    test::run_command(
        "dbus-monitor --address " + test::shell_quote(address) +
            " \"type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'\" > " +
            test::shell_quote(out.string()) + " 2>/dev/null & echo $! > " + test::shell_quote(pid_file),
        nullptr);
    test::wait_until(
        [&] {
            return test::read_file(out).find("NameAcquired") != std::string::npos ||
                   test::read_file(out).find("member=") != std::string::npos;
        },
        std::chrono::milliseconds(2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    act();
    test::wait_until([&] { return test::read_file(out).find("member=CreateItem") != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::run_command("kill $(cat " + test::shell_quote(pid_file) + ")", nullptr);

    // Each call's "org.freedesktop.Secret.Item.Attributes" entry: a dict of
    // string pairs, up to the next property or the next message.
    std::vector<std::map<std::string, std::string>> items;
    std::istringstream in(test::read_file(out));
    std::string line;
    bool in_attributes = false;
    std::vector<std::string> texts;
    auto flush = [&] {
        if (!in_attributes) return;
        std::map<std::string, std::string> attributes;
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) attributes[texts[i]] = texts[i + 1];
        items.push_back(attributes);
        texts.clear();
        in_attributes = false;
    };
    while (std::getline(in, line)) {
        if (line.find("method call ") == 0 || line.find("org.freedesktop.Secret.Item.") != std::string::npos) flush();
        if (line.find("\"org.freedesktop.Secret.Item.Attributes\"") != std::string::npos) {
            in_attributes = true;
            continue;
        }
        const auto at = line.find("string \"");
        if (in_attributes && at != std::string::npos) {
            const auto start = at + 8;
            texts.push_back(line.substr(start, line.rfind('"') - start));
        }
    }
    flush();
    return items;
}

TEST_F(SecretStore, ItemAsAnotherClientSeesIt) {
    // Exactly the four attributes, in the request that creates the item: no
    // schema name of this client's library beside them.
    const auto created = created_attributes([] { keyring_set("seen-by-others"); });
    const auto items = test::keyring_search("service", kService);
    ASSERT_EQ(items.size(), 1u);
    const std::map<std::string, std::string> expected_attributes = {
        {"service", "quillmere-tallyvane-gui"},
        {"username", "api-key"},
        {"target", "default"},
        {"application", std::string(kKeyringClientName)},
    };
    EXPECT_EQ(items[0].attributes, expected_attributes);
    EXPECT_EQ(created, (std::vector<std::map<std::string, std::string>>{expected_attributes}));
    EXPECT_EQ(items[0].secret, "seen-by-others");
    EXPECT_EQ(items[0].label, ApiKeyEntry::label());
    EXPECT_EQ(ApiKeyEntry::label().rfind("api-key@quillmere-tallyvane-gui:default (", 0), 0u) << ApiKeyEntry::label();
    EXPECT_EQ(ApiKeyEntry::label().back(), ')');

    // The content type is only visible through the Secret Service itself.
    GError* err = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    ASSERT_NE(service, nullptr) << (err ? err->message : "");
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kService.c_str()));
    GList* found = secret_service_search_sync(
        service, nullptr, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &err);
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_EQ(g_list_length(found), 1u);
    SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(found->data));
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(secret_value_get_content_type(value), "text/plain");
    secret_value_unref(value);
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(service);
}

TEST_F(SecretStore, FindsOnlyByItsThreeAttributesAndRefusesSeveralMatches) {
    // An item of another account of the same service is not ours.
    test::run_command("printf other | secret-tool store --label=other service " + kService +
                      " username someone-else target default");
    auto entry = api_key_entry();
    ASSERT_TRUE(entry.ok());
    auto none = entry->get_secret();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    keyring_set("ours");
    // A second item with the same three attributes, made by another client.
    test::run_command("printf theirs | secret-tool store --label=dup service " + kService +
                      " username api-key target default application another-client");
    ASSERT_EQ(test::keyring_search("username", "api-key").size(), 2u);

    auto got = entry->get_secret();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("Entry is matched by 2 credentials: [/", 0), 0u) << got.error();
    auto set = entry->set_secret("new");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().rfind("Entry is matched by 2 credentials: ", 0), 0u) << set.error();
    auto del = entry->delete_item();
    EXPECT_FALSE(del.ok());
    EXPECT_EQ(test::keyring_search("username", "api-key").size(), 2u);

    // The start-up's read warns with the client's text and gives no key.
    test::LogCapture log;
    EXPECT_EQ(keyring_get(), std::nullopt);
    const auto warns = log.matching("Failed to read API key from keyring: Entry is matched by 2 credentials: ");
    ASSERT_EQ(warns.size(), 1u) << log.joined();
    EXPECT_NE(warns[0].find(" WARN tallyvane_gui: "), std::string::npos) << warns[0];
    EXPECT_EQ(log.joined().find("ours"), std::string::npos);
}

TEST_F(SecretStore, FindsAnItemThatCarriesTheSchemaNameOfAnEarlierVersion) {
    // Items made before the program wrote its four attributes alone carry
    // "xdg:schema" as a fifth one.
    test::run_command("printf earlier-key | secret-tool store --label=earlier service " + kService +
                      " username api-key target default application " + std::string(kKeyringClientName) +
                      " xdg:schema org.freedesktop.Secret.Generic");
    ASSERT_EQ(test::keyring_search("service", kService).size(), 1u);
    EXPECT_EQ(keyring_get(), std::optional<std::string>("earlier-key"));
    ASSERT_TRUE(keyring_store("replaced-key").ok());
    const auto items = test::keyring_search("service", kService);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "replaced-key");
    keyring_delete();
    EXPECT_TRUE(test::keyring_search("service", kService).empty());
}

TEST_F(SecretStore, StartUpReadIsQuietWithoutAnItem) {
    test::LogCapture log;
    EXPECT_EQ(keyring_get(), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    ASSERT_TRUE(keyring_store("k-123").ok());
    EXPECT_EQ(keyring_get(), std::optional<std::string>("k-123"));
    keyring_delete();
    EXPECT_EQ(keyring_get(), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

}  // namespace
}  // namespace tallyvane
