/*
 * Builds the JavaScript that the in-app page gives a web page, as strings; nothing here runs a
 * script. Both script builders put their values through `jsStringLiteral` before setting them into
 * a template, so the place markers in the templates stand without quotes of their own. The bridge
 * script needs the `QWebChannel` constructor from the client library, so that library must have
 * run in the page by the time the document's content has loaded.
 */
#include "webview/webview_scripts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace WebviewScripts {

QString jsStringLiteral(const QString& text)
{
    // A one-element JSON array, brackets cut off: JSON's string escapes are valid JavaScript.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For the text a the array is `["a"]`, 5 bytes; taking 3 bytes from index 1 leaves `"a"` with
    // its quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString webChannelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString windowObjectScript(const QString& token)
{
    // Without the library or the transport the script stops quietly: `window.zelvin` stays unset
    // and `zelvinready` is not sent. Each call enters its promise in `pending` before it goes out,
    // so the reply with that id finds it; a reply with an unknown id is ignored.
    return QStringLiteral(R"js((function () {
  var token = %1;
  var bridgeName = %2;
  function setUp() {
    if (typeof QWebChannel === 'undefined' || !window.qt || !window.qt.webChannelTransport) return;
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      var bridge = channel.objects[bridgeName];
      var pending = {};
      var next = 1;
      bridge.reply.connect(function (id, value, error) {
        var call = pending[id];
        if (!call) return;
        delete pending[id];
        if (error) call.reject(new Error(error)); else call.resolve(value);
      });
      window.zelvin = {
        callHandler: function (name) {
          var args = Array.prototype.slice.call(arguments, 1);
          return new Promise(function (resolve, reject) {
            var id = next++;
            pending[id] = { resolve: resolve, reject: reject };
            bridge.call(token, id, String(name), args);
          });
        }
      };
      window.dispatchEvent(new Event('zelvinready'));
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUp);
  else setUp();
})();)js")
        .arg(jsStringLiteral(token), jsStringLiteral(QString::fromLatin1(kBridgeObjectName)));
}

QString scriptLoader(const QString& address)
{
    // The check compares the `src` attribute as written, not the resolved address, so a relative
    // and an absolute form of one script count as two.
    return QStringLiteral(R"js((function () {
  var address = %1;
  function load() {
    var scripts = document.getElementsByTagName('script');
    for (var i = 0; i < scripts.length; ++i) {
      if (scripts[i].getAttribute('src') === address) return false;
    }
    var script = document.createElement('script');
    script.type = 'text/javascript';
    script.src = address;
    script.onload = function () { console.log('Script loaded and executed:' + address); };
    document.head.appendChild(script);
    return true;
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', load);
  else load();
})();)js")
        .arg(jsStringLiteral(address));
}

}  // namespace WebviewScripts
