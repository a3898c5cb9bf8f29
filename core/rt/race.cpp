/*
 * Supplies the per-thread coin flip that Order::Random uses to pick a winner.
 */
#include "core/rt/race.hpp"

#include <random>

namespace tallyvane::rt {

namespace detail {

bool pick_second_at_random() {
    thread_local std::minstd_rand gen{std::random_device{}()};
    return (gen() & 1u) != 0;
}

}  // namespace detail

}  // namespace tallyvane::rt
