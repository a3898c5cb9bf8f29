// The environment of a program this one starts (the browser opened for a
// link or a chart): this process's own environment without the variables it
// set only for itself, such as how its window draws (ui/shell/render_policy.hpp).
// A value the user set stays.
#pragma once

#include <string>
#include <vector>

namespace tallyvane {

// Records that this process set name to value for itself. Thread-safe.
void note_own_variable(const char* name, const char* value);

// "NAME=value" entries of the environment, without a noted variable that
// still holds the noted value.
std::vector<std::string> child_environment();

}  // namespace tallyvane
