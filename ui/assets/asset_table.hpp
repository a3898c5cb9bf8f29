// The page files compiled into the program: Brotli-compressed contents keyed
// by absolute path ("/index.html", "/flags/us.svg"), with the script hashes
// the window adds to the content security policy of HTML answers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallyvane::ui {

struct AssetEntry {
    std::string_view key;
    std::string_view compressed;
    std::size_t size;  // decompressed size
};

class AssetTable {
public:
    using PageHashes = std::vector<std::pair<std::string, std::vector<std::string>>>;

    AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> all_pages_hashes, PageHashes page_hashes);

    // The decompressed content of the entry with exactly this key (case
    // included), decompressed afresh on every call.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const { return map_.count(key) != 0; }

    // The hashes for every page, followed by those of this page; each is
    // "'sha256-<base64>'", ready for a script-src directive.
    std::vector<std::string> hashes(std::string_view page_key) const;

    // Every entry with its stored (compressed) content.
    std::span<const AssetEntry> entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::span<const AssetEntry> entries_;
    std::unordered_map<std::string_view, const AssetEntry*> map_;
    std::vector<std::string> all_pages_;
    PageHashes per_page_;
};

// The table built from the page folder at build time.
AssetTable embedded_assets();

// Decompresses one Brotli stream of the given decompressed size; nothing when
// the stream is not valid or not of that size.
std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size);

}  // namespace tallyvane::ui
