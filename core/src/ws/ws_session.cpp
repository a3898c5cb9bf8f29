/*
 * Copies the pong into an owned string, because send_text takes its text by value.
 */
#include "core/src/ws/ws_session.hpp"

namespace tallyvane::ws {

rt::Task<void> send_text_pong(Connection& conn) {
    std::string pong(kTextPong);
    (void)co_await conn.send_text(std::move(pong));
}

}  // namespace tallyvane::ws
