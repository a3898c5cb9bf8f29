// Program entry. Until the window shell lands this only writes the first log
// line, so the run command exercises the build for real.
#include "core/log.hpp"

int main() {
    tallyvane::log::install_stdout();
    tallyvane::log::get(tallyvane::log::kGuiTarget)->info("Starting Tallyvane GUI v2 - WebSocket mode");
    return 0;
}
