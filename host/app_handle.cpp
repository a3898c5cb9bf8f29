/*
 * Builds a handle with no shell behind it: AppCore's state map still works, but events and waiting
 * limits are discarded.
 */
#include "host/app_handle.hpp"

namespace tallyvane::host {
namespace {

class DetachedCore final : public detail::AppCore {
public:
    void emit(std::string_view, std::string) override {}
    void limit_waiting(std::string_view, std::size_t) override {}
    // Every label finds no window, so callers always get null.
    std::shared_ptr<WindowOps> window(std::string_view) override { return nullptr; }
};

}  // namespace

AppHandle AppHandle::detached() { return AppHandle(std::make_shared<DetachedCore>()); }

}  // namespace tallyvane::host
