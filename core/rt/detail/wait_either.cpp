#include "core/rt/detail/wait_either.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyvane::rt::detail {

namespace asio = boost::asio;

namespace {

// One task waiting on two lists at once: a proxy node in each list, and the
// task's own node, completed once by whichever proxy (or the cancellation)
// comes first. The other proxy is then taken out of its list.
struct EitherWait {
    std::atomic<bool> fired{false};
    std::size_t index = 0;
    WaitNodePtr task;  // the waiting task's node
    ReadySource src[2];
    std::weak_ptr<WaitNode> proxy[2];

    void fire(std::size_t i, boost::system::error_code ec, Resume how) {
        if (fired.exchange(true)) return;
        index = i;
        for (std::size_t k = 0; k < 2; ++k) {
            if (!src[k].st) continue;
            std::lock_guard lk(src[k].st->mutex);  // guards proxy[k] too
            auto p = proxy[k].lock();
            if (!p) continue;
            auto it = std::find(src[k].list->begin(), src[k].list->end(), p);
            if (it != src[k].list->end()) src[k].list->erase(it);
        }
        auto node = std::move(task);
        node->complete(ec, how);
    }
};

class EitherProxy final : public WaitNode {
public:
    EitherProxy(std::weak_ptr<EitherWait> w, std::size_t i) : w_(std::move(w)), i_(i) {}
    void complete(boost::system::error_code ec, Resume how) override {
        if (auto w = w_.lock()) w->fire(i_, ec, how);
    }

private:
    std::weak_ptr<EitherWait> w_;
    std::size_t i_;
};

// The suspending wait of wait_either. A plain function, so that the
// initiation (which owns a shared pointer) is no temporary inside a co_await
// expression of a coroutine (see the g++ 12 notes in core/rt/task.hpp).
auto either_wait_op(std::shared_ptr<EitherWait> w) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [w](auto handler) {
            using H = std::decay_t<decltype(handler)>;
            auto node = std::make_shared<HandlerNode<H>>(std::move(handler), executor());
            auto slot = node->slot();
            w->task = node;
            // Registered before the lists can fire it, so that a cancellation
            // always finds it.
            if (slot.is_connected()) {
                slot.assign([ww = std::weak_ptr<EitherWait>(w)](asio::cancellation_type_t type) {
                    if (type == asio::cancellation_type::none) return;
                    if (auto w = ww.lock()) w->fire(0, asio::error::operation_aborted, Resume::Anywhere);
                });
            }
            for (std::size_t i = 0; i < 2; ++i) {
                auto& s = w->src[i];
                if (!s.st) {
                    w->fire(i, {}, Resume::Here);  // this task, which is suspending
                    return;
                }
                auto proxy = std::make_shared<EitherProxy>(w, i);
                std::unique_lock lk(s.st->mutex);
                // Fired by the other list already: its removal pass has been
                // here (or finds nothing), so registering would leave a stale node.
                if (w->fired.load()) return;
                if (s.ready()) {
                    lk.unlock();
                    w->fire(i, {}, Resume::Here);  // this task, which is suspending
                    return;
                }
                w->proxy[i] = proxy;
                s.list->push_back(std::move(proxy));
            }
        },
        asio::use_awaitable);
}

}  // namespace

Task<std::size_t> wait_either(ReadySource a, ReadySource b) {
    auto w = std::make_shared<EitherWait>();
    w->src[0] = std::move(a);
    w->src[1] = std::move(b);
    auto op = either_wait_op(w);
    co_await std::move(op);
    co_return w->index;
}

}  // namespace tallyvane::rt::detail
