/*
 * Holds the embedded page files. The constructor indexes the entries by key, get decompresses one
 * entry on demand, and hashes joins the hashes for every page with those of one page. The
 * generated namespace declares the build's entry array and hash lists, which embedded_assets
 * passes to the constructor.
 */
#include "ui/assets/asset_table.hpp"

#include <brotli/decode.h>

namespace tallyvane::ui {

namespace generated {
extern const AssetEntry kEntries[];
extern const std::size_t kEntryCount;
const std::vector<std::string>& all_pages_hashes();
const AssetTable::PageHashes& page_hashes();
}  // namespace generated

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> all_pages_hashes,
                       PageHashes page_hashes)
    : entries_(entries), all_pages_(std::move(all_pages_hashes)), per_page_(std::move(page_hashes)) {
    map_.reserve(entries.size());
    // The map's keys are views of the entries' own keys and its values point into the span, so the
    // entries must outlive the table; of duplicate keys, emplace keeps the first.
    for (const auto& e : entries) map_.emplace(e.key, &e);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return brotli_decompress(it->second->compressed, it->second->size);
}

std::vector<std::string> AssetTable::hashes(std::string_view page_key) const {
    std::vector<std::string> out = all_pages_;
    // Each pair whose page equals the key exactly adds its list, in the stored order.
    for (const auto& [page, list] : per_page_)
        if (page == page_key) out.insert(out.end(), list.begin(), list.end());
    return out;
}

AssetTable embedded_assets() {
    return AssetTable({generated::kEntries, generated::kEntryCount}, generated::all_pages_hashes(),
                      generated::page_hashes());
}

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
    // The buffer is sized from the stored size. A stream that needs more room fails to decode, and
    // one that yields fewer bytes is refused by the size check.
    std::string out(size, '\0');
    std::size_t written = size;
    auto rc = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &written,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || written != size) return std::nullopt;
    return out;
}

}  // namespace tallyvane::ui
