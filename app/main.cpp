// Program entry: takes no arguments and reads none.
#include "app/startup.hpp"

int main() { return tallyvane::run(); }
