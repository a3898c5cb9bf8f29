#include "tools/icon_files.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "ui/assets/app_icon.hpp"

namespace tallyvane::tools {
namespace {

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::size_t v) {
    put16(out, static_cast<unsigned>(v & 0xffff));
    put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string icon_png(int size) {
    const ui::Icon icon = ui::draw_app_icon(size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        const std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot encode the " + std::to_string(size) + " px icon: " + why);
    }
    std::string png(buffer, length);
    g_free(buffer);
    return png;
}

// The ICO layout: a six-byte header (reserved 0, type 1 for icons, the
// number of pictures), one sixteen-byte entry per picture (width and height
// in one byte each, 0 standing for 256; no palette; one plane of 32 bits a
// pixel; the size and offset of its data), then the pictures, here PNG files.
std::string ico_file(const std::vector<std::pair<int, std::string>>& pngs) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(pngs.size()));
    std::size_t offset = 6 + 16 * pngs.size();
    for (const auto& [size, png] : pngs) {
        if (size < 1 || size > 256) throw std::runtime_error("an ICO picture is 1 to 256 pixels wide");
        out += static_cast<char>(size == 256 ? 0 : size);
        out += static_cast<char>(size == 256 ? 0 : size);
        out += '\0';  // colours in the palette
        out += '\0';  // reserved
        put16(out, 1);
        put16(out, 32);
        put32(out, png.size());
        put32(out, offset);
        offset += png.size();
    }
    for (const auto& picture : pngs) out += picture.second;
    return out;
}

void write_icon_files(const std::string& dir, const std::vector<int>& sizes) {
    std::filesystem::create_directories(dir);
    std::vector<std::pair<int, std::string>> pngs;
    for (int size : sizes) {
        pngs.emplace_back(size, icon_png(size));
        write_file(std::filesystem::path(dir) / (std::to_string(size) + "x" + std::to_string(size) + ".png"),
                   pngs.back().second);
    }
    write_file(std::filesystem::path(dir) / "icon.ico", ico_file(pngs));
}

}  // namespace tallyvane::tools
