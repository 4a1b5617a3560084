/*
 * Builds the JavaScript that gives a page its app object, and keeps the native and query functions
 * by name. GetBootstrapScript joins the helpers, the native functions, app.jsQuery and the
 * transport into one function scope, where they share the listeners and the bridge. On the page,
 * calls pass through post, which holds them until the web channel is up; answers come back through
 * onAnswer to the callbacks of their query, and events through deliverEvent to the listener of
 * that name.
 */
#include "report/framework/core/js_manager.h"

#include "blecom/common/serious_error.h"
#include "platform/json/json_read.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/query.h"
#include "report/framework/core/text_util.h"

#include <nlohmann/json.hpp>

namespace varnik::cef {
namespace {

// The dump is quoted and escaped, so the text can stand in a script as a string literal without
// ending it early.
std::string jsString(const std::string& utf8) { return nlohmann::json(utf8).dump(); }
std::string jsString(const std::u16string& wide) { return jsString(WideToMultiByte(wide, CP_UTF8)); }

JsArgumentException argError(const char16_t* format, const char16_t* label) {
    return JsArgumentException(0, FormatLabel(format, label));
}

// Helpers the native functions share: argument checks, the value encoders of
// the message rules, the channel that holds calls until it is up.
const char* kPrelude = R"JS(
var browserId = %BROWSER%;
var doc = String(Date.now()) + '-' + String(Math.random()).slice(2);
var bridge = null, held = [];
function post(fn){ if (bridge) fn(bridge); else held.push(fn); }
function stringArg(args, notFound, notString){
  if (args.length < 1) throw new Error(notFound);
  if (typeof(args[0]) != 'string') throw new Error(notString);
  return args[0];
}
function functionArg(args, notFound, notFunction){
  if (args.length < 2) throw new Error(notFound);
  if (typeof(args[1]) != 'function') throw new Error(notFunction);
  return args[1];
}
function isNegZero(v){ return v === 0 && 1 / v < 0; }
function isInt32(v){ return typeof(v) == 'number' && (v | 0) === v && !isNegZero(v); }
function isUInt32(v){ return typeof(v) == 'number' && v >= 0 && v <= 4294967295 && Math.floor(v) === v && !isNegZero(v); }
var MAX_DEPTH = 64;
function listElement(v, depth, seen){
  if (depth >= MAX_DEPTH) return ['n'];
  if (Array.isArray(v)) return arrayToList(v, depth, seen);
  if (typeof(v) == 'string') return ['s', v];
  if (typeof(v) == 'boolean') return ['b', v];
  if (isInt32(v)) return ['i', v];
  if (typeof(v) == 'number') return isFinite(v) ? ['d', v] : ['n'];
  if (v !== null && (typeof(v) == 'object' || typeof(v) == 'function')) return objectToDict(v, depth, seen);
  return ['n'];
}
function arrayToList(a, depth, seen){
  if (seen.indexOf(a) >= 0) return ['n'];
  seen.push(a);
  var out = [];
  for (var i = 0; i < a.length; ++i) out.push(listElement(a[i], depth + 1, seen));
  seen.pop();
  return ['l', out];
}
function dictMember(v, depth, seen){
  if (depth >= MAX_DEPTH) return ['n'];
  if (v === null) return ['n'];
  if (typeof(v) == 'boolean') return ['b', v];
  if (isUInt32(v)) return ['i', v > 2147483647 ? v - 4294967296 : v];
  if (isInt32(v)) return ['i', v];
  if (typeof(v) == 'number') return isFinite(v) ? ['d', v] : ['n'];
  if (typeof(v) == 'string') return ['s', v];
  if (Array.isArray(v)) return arrayToList(v, depth, seen);
  if (v instanceof Date) return ['n'];
  if (typeof(v) == 'function') return ['n'];
  if (typeof(v) == 'object') return objectToDict(v, depth, seen);
  return null;
}
function objectToDict(o, depth, seen){
  if (seen.indexOf(o) >= 0) return ['n'];
  seen.push(o);
  var out = [], keys = [];
  try { keys = Object.keys(o); } catch (e) {}
  for (var i = 0; i < keys.length; ++i) {
    var v;
    try { v = o[keys[i]]; } catch (e) { continue; }
    var t = dictMember(v, depth + 1, seen);
    if (t !== null) out.push([keys[i], t]);
  }
  seen.pop();
  return ['o', out];
}
function messageList(args, from){
  var list = [];
  for (var i = from; i < args.length; ++i)
    list.push(args[i] === undefined ? ['n'] : listElement(args[i], 1, []));
  return JSON.stringify(list);
}
function toValue(t){
  if (!Array.isArray(t)) return undefined;
  switch (t[0]) {
  case 'n': return null;
  case 'b': case 'i': case 'd': case 's': return t[1];
  case 'x': return t[1].slice();
  case 'l': return t[1].map(toValue);
  case 'o':
    var o = {};
    t[1].forEach(function(kv){
      Object.defineProperty(o, kv[0], {value: toValue(kv[1]), writable: true, enumerable: true, configurable: true});
    });
    return o;
  }
  return undefined;
}
var listeners = new Map();
function deliverEvent(listJson){
  var list;
  try { list = JSON.parse(listJson); } catch (e) { return; }
  if (!Array.isArray(list) || list.length == 0) return;
  var name = (Array.isArray(list[0]) && list[0][0] == 's') ? list[0][1] : '';
  var fn = listeners.get(name);
  if (typeof(fn) != 'function') return;
  var values = list.slice(1).map(toValue);
  try { fn.apply(undefined, values); } catch (e) {}
}
)JS";

// Callbacks wait in pending under the id of their query. The entry is removed before a callback
// runs, so a second answer, or one that comes after a cancel, finds nothing. Ids start at 1 again
// in each document, which is why doc travels with them and onAnswer drops an answer meant for
// another document. The signals are connected before the held calls are sent, in their old order,
// so that no answer to them is missed.
const char* kTransport = R"JS(
var nextQuery = 1, pending = new Map();
window.cefQuery = function(q){
  var id = nextQuery++;
  pending.set(id, {onSuccess: q.onSuccess, onFailure: q.onFailure});
  var request = String(q.request);
  post(function(b){ b.query(doc, id, request); });
  return id;
};
window.cefQueryCancel = function(id){
  if (!pending.has(id)) return;
  pending.delete(id);
  post(function(b){ b.cancel(doc, id); });
};
function onAnswer(d, id, ok, code, text){
  if (d !== doc) return;
  var p = pending.get(id);
  if (!p) return;
  pending.delete(id);
  if (ok) { if (typeof(p.onSuccess) == 'function') p.onSuccess(text); }
  else if (typeof(p.onFailure) == 'function') p.onFailure(code, text);
}
new QWebChannel(qt.webChannelTransport, function(channel){
  var b = channel.objects.%BRIDGE%;
  b.answered.connect(onAnswer);
  b.eventDelivered.connect(deliverEvent);
  bridge = b;
  var h = held;
  held = [];
  for (var i = 0; i < h.length; ++i) h[i](b);
});
)JS";

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the mark is not
    // replaced again. An empty mark would loop for ever.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
}

}  // namespace

std::u16string NativeExceptionText(const Exception& e, const std::string& scriptName) {
    std::string text = WideToMultiByte(e.ToJson(), CP_UTF8);
    nlohmann::json j;
    if (!qx::json::parse(text, j)) return FromUtf8(text);
    if (j.is_object()) {
        // Neither form of ToJson knows the page's name for the function, so it is set here, over
        // an "api" already present. A missing "name" argument gives errTag "OTHER", msg "'name' is
        // not found." and the script name as api.
        j["api"] = scriptName;
        return FromUtf8(j.dump());
    }
    return FromUtf8(j.dump());
}

std::string JsNativeFunction::GetScript() const {
    // nativeName must be the name of the function that GetImplementation declares. The arguments
    // object is passed on whole, so that the checks can tell a missing argument from one given as
    // undefined.
    return scriptName + " = function(){ return " + nativeName + "(arguments);};";
}

std::string JsNativeFunction::ErrorLiteral(const Exception& e) const {
    // Encoded twice: the JSON text of the error becomes a string literal, so the page gets an
    // Error whose message it can parse as JSON.
    return jsString(NativeExceptionText(e, scriptName));
}

std::string JsAddEventListener::GetImplementation() const {
    return "function JsAddEventListener(args){"
           "  var name = stringArg(args, " + ErrorLiteral(argError(kMsgNotFound, u"name")) + ", " +
           ErrorLiteral(argError(kMsgMustBeString, u"name")) + ");"
           "  var listener = functionArg(args, " + ErrorLiteral(argError(kMsgNotFound, u"listener")) + ", " +
           ErrorLiteral(argError(kMsgMustBeFunction, u"listener")) + ");"
           // The name goes to the console as data, never into a script.
           "  if (listeners.has(name)) console.warn(\"Overwrite '\" + name + \"' eventlistener.\");"
           "  listeners.set(name, listener);"
           "  return undefined;"
           "}";
}

std::string JsRemoveEventListener::GetImplementation() const {
    // Removing a name that has no listener does nothing and raises no error.
    return "function JsRemoveEventListener(args){"
           "  var name = stringArg(args, " + ErrorLiteral(argError(kMsgNotFound, u"name")) + ", " +
           ErrorLiteral(argError(kMsgMustBeString, u"name")) + ");"
           "  listeners.delete(name);"
           "  return undefined;"
           "}";
}

std::string JsExecEventListener::GetImplementation() const {
    // messageList writes each argument as a tagged value: 5 becomes ["i",5], 1.5 becomes ["d",1.5]
    // and undefined becomes ["n"]. Numbers differ by place: 4294967295 is ["d",4294967295] as a
    // list element but wraps to ["i",-1] as an object member. An object inside itself becomes
    // ["n"], as does a value 64 levels down, so the encoding ends. The result true only means that
    // the call was posted or held.
    return "function JsExecEventListener(args){"
           "  var list = messageList(args, 0);"
           "  post(function(b){ b.processMessage(doc, 'cefmsg.eventlistener.r2b', list); });"
           "  return true;"
           "}";
}

// The name travels apart from the list, which therefore starts at the second argument. The -1
// given for an empty name is not part of the error text, as ToJson leaves code out.
std::string JsSendProcessMessage::GetImplementation() const {
    // A message needs a name: an empty one cannot be created.
    return "function JsSendProcessMessage(args){"
           "  var name = stringArg(args, " + ErrorLiteral(argError(kMsgNotFound, u"msg_name")) + ", " +
           ErrorLiteral(argError(kMsgMustBeString, u"msg_name")) + ");"
           "  if (name.length == 0) throw new Error(" + ErrorLiteral(JsExecuteException(-1, u"")) + ");"
           "  var list = messageList(args, 1);"
           "  post(function(b){ b.processMessage(doc, name, list); });"
           "  return true;"
           "}";
}

std::string JsCreateProgressID::GetImplementation() const {
    // The counter lives in the scope of the bootstrap script and the browser id keeps browsers
    // apart: browser 7 gives progress-7-1, then progress-7-2.
    return "var progressCounter = 1;"
           "function JsCreateProgressID(args){"
           "  return 'progress-' + browserId + '-' + String(progressCounter++);"
           "}";
}

JsManager::JsManager() {
    AddNativeFunction(std::make_shared<JsAddEventListener>());
    AddNativeFunction(std::make_shared<JsRemoveEventListener>());
    AddNativeFunction(std::make_shared<JsExecEventListener>());
    AddNativeFunction(std::make_shared<JsSendProcessMessage>());
    AddNativeFunction(std::make_shared<JsCreateProgressID>());
}

void JsManager::AddNativeFunction(std::shared_ptr<JsNativeFunction> f) {
    if (!f) throw corvane::detail::SeriousError("VncefJsManager", 35, "");
    // std::move is only a cast here; f is emptied by the assignment, after its name has been read.
    // A function with the same name replaces the earlier one.
    nativeFunctions_[f->nativeName] = std::move(f);
}

void JsManager::AddQueryFunction(std::shared_ptr<JsQueryFunction> f) {
    if (!f) throw corvane::detail::SeriousError("VncefJsManager", 43, "");
    queryFunctions_[f->queryName] = std::move(f);
}

std::shared_ptr<JsQueryFunction> JsManager::FindQueryFunction(const std::string& name) const {
    // The key is what follows the first colon: "jsquery:list" looks up "list", and a name without
    // a colon finds nothing.
    auto colon = name.find(':');
    if (colon == std::string::npos) return nullptr;
    auto it = queryFunctions_.find(name.substr(colon + 1));
    if (it == queryFunctions_.end()) return nullptr;
    // A function that supplies an instance gets a new object for this call; otherwise the
    // registered object itself is shared between calls.
    if (auto instance = it->second->CreateInstance()) return instance;
    return it->second;
}

std::string JsManager::GetJsQueryScript() const {
    auto text = [](const char16_t* format, const char16_t* label) { return jsString(FormatLabel(format, label)); };
    // The name 'load' with {a:1} is sent as: jsquery:load {"a":1}. With onProgress, arg must be an
    // object, because the progress id is written into it, and the caller's own object is changed.
    // That id is also the name of an event listener, which is removed on success or failure before
    // the page's callback runs. Responses and progress values must be JSON text, while a failure
    // text that is not JSON is wrapped in an error object.
    return "app.jsQuery = function(name, arg, onSuccess, onFailure, onProgress){"
           "  if (typeof(name) != 'string') throw new Error(" + text(kMsgMustBeString, u"name") + ");"
           "  if (arg === undefined) arg = null;"
           "  if (onSuccess && typeof(onSuccess) != 'function') throw new Error(" + text(kMsgMustBeFunction, u"onSuccess") + ");"
           "  if (onFailure && typeof(onFailure) != 'function') throw new Error(" + text(kMsgMustBeFunction, u"onFailure") + ");"
           "  if (onProgress && typeof(onProgress) != 'function') throw new Error(" + text(kMsgMustBeFunction, u"onProgress") + ");"
           "  var progressId = null;"
           "  if (onProgress) {"
           "    var newId = app.private.createProgressID();"
           "    arg.onProgressID = newId;"
           "    progressId = newId;"
           "    app.addEventListener(progressId, function(value){ onProgress(JSON.parse(value)); });"
           "  }"
           "  var request = 'jsquery:' + name + ' ' + (arg ? JSON.stringify(arg) : '');"
           "  return window.cefQuery({"
           "    request: request,"
           "    onSuccess: function(response){"
           "      if (progressId !== null) app.removeEventListener(progressId);"
           "      var value = JSON.parse(response);"
           "      if (onSuccess) onSuccess(value); else console.log(value);"
           "    },"
           "    onFailure: function(code, text){"
           "      if (progressId !== null) app.removeEventListener(progressId);"
           "      var error;"
           // The router's own refusal is plain text: the page still hears of it.
           "      try { error = JSON.parse(text); } catch (e) { error = {api: name, 'class': 'error', message: text}; }"
           "      console.warn(error);"
           "      if (error !== null && typeof(error) == 'object' && !('api' in error)) error.api = name;"
           "      if (onFailure) onFailure(error); else console.error(error);"
           "    }"
           "  });"
           "};";
}

std::string JsManager::GetBootstrapScript(int32_t browserId) const {
    // app is declared outside the function scope below, so that the page and the query function
    // scripts can reach it.
    std::string s =
        "var app = {};"
        "app.private = {};"
        "app.onConfirmExit = null;"
        "app.onExit = null;"
        "app.onSystemEvent = null;"
        "app.onCanceledApi = null;";
    std::string prelude = kPrelude;
    replaceAll(prelude, "%BROWSER%", std::to_string(browserId));
    // 'use strict' has to stay the first statement of the function to take effect.
    s += "(function(){'use strict';" + prelude;
    // Scripts are joined with nothing between them, so each must end its own last statement.
    for (const auto& [name, f] : nativeFunctions_) s += f->GetImplementation() + f->GetScript();
    s += GetJsQueryScript();
    std::string transport = kTransport;
    // The name is inserted as a plain property name and must be a valid JavaScript identifier.
    replaceAll(transport, "%BRIDGE%", kBridgeObjectName);
    s += transport + "})();";
    // These run outside the function scope: they can use app.jsQuery, which is set by now, but not
    // helpers such as post or listeners.
    for (const auto& [name, f] : queryFunctions_) s += f->GetScript();
    return s;
}

}  // namespace varnik::cef
