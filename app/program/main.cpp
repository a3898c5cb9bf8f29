// Program entry: takes no arguments and reads none.
#include "app/program/program.hpp"

int main() { return tallyvane::run(); }
