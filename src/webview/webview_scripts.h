#pragma once

#include <QString>

// The scripts the in-app page gives a web page. Values from outside go in as JSON string literals,
// never spliced in as text.
namespace WebviewScripts {

// The object name of the bridge on the page's web channel.
inline constexpr const char* kBridgeObjectName = "zelvinBridge";

// `text` as a JavaScript string literal, quotes included.
QString jsStringLiteral(const QString& text);

// The web channel's client library, from the toolkit's resources; empty when it is missing.
QString webChannelLibrary();

// Once the document's content has loaded: opens the web channel and sets `window.zelvin` to an object
// whose `callHandler(name, ...args)` answers a promise of the handler's result. Every call carries
// `token`, which only this script knows, so a frame that reaches the channel by another road cannot
// pass for the page.
QString windowObjectScript(const QString& token);

// Once the document's content has loaded: adds a script element for `address` to the head unless the
// document already has one with that source, and notes in the console when it has run.
QString scriptLoader(const QString& address);

}  // namespace WebviewScripts
