// The page's calls to the back end, as the script message handler
// kMessageHandler receives them (page_wire.hpp has their texts).
//
// on_script_message (data: the view's WindowEntry) answers each call on the
// GUI thread once it is settled, from whichever thread settles it:
//   - a call from a page not of the application's own origin: "commands are
//     served only to the application's own page";
//   - a message neither a packed call nor an array: "malformed call";
//   - "plugin:..." names, the shell's own operations, each allowed per
//     window by the context's permissions (else "<name> not allowed on
//     window <label>"): "plugin:event|listen" and "plugin:event|unlisten"
//     count the page's handlers of an event and answer null; any other
//     "<name> not found";
//   - everything else goes to the invoke handler as an InvokeCall (a JSON
//     payload, "{}" when empty; none for bytes); one the handler does not
//     take: "Command <name> not found".
#pragma once

#include <webkit2/webkit2.h>

namespace tallyvane::ui {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

}  // namespace tallyvane::ui
