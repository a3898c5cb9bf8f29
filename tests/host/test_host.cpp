// The program as the end-to-end tests run it: the same entry, start-up and
// window shell as tallyvane-gui, with automation switched on so that a
// WebDriver session (WebKitWebDriver) can drive the page. Command-line
// arguments are ignored, as in the product.
#include "app/startup.hpp"

int main() {
    tallyvane::RunOptions options;
    options.automation = true;
    return tallyvane::run(options);
}
