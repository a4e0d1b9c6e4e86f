/*
 * Builds the script that gives the page its invoke and listen functions, and handles the host's
 * end of the messages that script exchanges. bridge_script() joins the common script with one of
 * two transports: a native function with an event sink for WebKit, or fetch with an EventSource
 * over HTTP. An invoke travels as text carrying the secret; parse_message() checks it and yields
 * the command, and reply_envelope() wraps the outcome that settles the page's promise. For WebKit,
 * event_call() makes the script that passes an event to the sink. Script and host must agree on
 * the secret, the field names and the global names.
 */
#include "lib/bridge_js.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "lib/command.hpp"
#include "lib/fault.hpp"
#include "state/host.hpp"
#include "text/text.hpp"

namespace tidemoor::bridge {

namespace {

// @@ORIGIN@@, @@SECRET@@ and @@GLOBAL@@ are JSON string literals; @@TRANSPORT@@ a function body.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  // The bridge belongs to the application's own top document and to nothing else: not to
  // frames, not to a page the main frame was somehow sent to.
  if (window.top !== window) return;
  if (location.protocol + "//" + location.host !== @@ORIGIN@@) return;
  if (Object.prototype.hasOwnProperty.call(window, @@GLOBAL@@)) return;

  // Everything the bridge calls later is taken now, before any script of the page runs: a
  // page may replace globals and prototypes (Object.prototype.toJSON, a getter that fetch's
  // options would meet, String, Promise), and nothing it installs may see a message.
  const hasOwn = Object.prototype.hasOwnProperty;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const PromiseCtor = Promise;
  const resolved = Promise.resolve.bind(Promise);
  const apply = Reflect.apply;
  // The secret lives only inside this text: a message without it is dropped by the host.
  // Messages are joined from strings, never built as an object and stringified, since
  // JSON.stringify would hand such an object to a toJSON the page defined.
  const messageHead = '{"secret":' + stringify(@@SECRET@@) + ',"cmd":';

  const transport = (function () {
@@TRANSPORT@@
  })();

  const listeners = new Map();  // event name -> Map(id -> callback)
  const watched = new Map();    // event name -> promise of the transport's readiness
  let nextId = 1;

  function deliver(name, payload) {
    const callbacks = listeners.get(name);
    if (!callbacks) return;
    for (const cb of Array.from(callbacks.values())) {
      try {
        cb({ event: name, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      // The arguments travel as JSON text so the back end decodes exactly what was sent.
      // (The page's own toJSON may run here: it sees only the page's own arguments.)
      let argsText = "";
      if (args !== undefined && args !== null) {
        argsText = stringify(args);
        if (typeof argsText !== "string") argsText = "";
      }
      // stringify of a primitive string calls nothing of the page.
      const message = messageHead + stringify(toText(cmd)) + ',"args":' + stringify(argsText) + "}";
      resolved(transport.post(message)).then(function (reply) {
        const envelope = typeof reply === "string" ? parse(reply) : reply;
        if (envelope !== null && typeof envelope === "object" && hasOwn.call(envelope, "ok")) {
          resolve(envelope.ok);
        } else if (envelope !== null && typeof envelope === "object" &&
                   hasOwn.call(envelope, "err")) {
          reject(envelope.err);
        } else {
          reject(new Error("invalid reply from the host"));
        }
      }, reject);
    });
  }

  function listen(name, cb) {
    name = String(name);
    if (typeof cb !== "function") {
      return Promise.reject(new TypeError("listen: the callback is not a function"));
    }
    let ready = watched.get(name);
    if (!ready) {
      ready = Promise.resolve(transport.watch(name, deliver));
      watched.set(name, ready);
    }
    let callbacks = listeners.get(name);
    if (!callbacks) {
      callbacks = new Map();
      listeners.set(name, callbacks);
    }
    const id = nextId++;
    callbacks.set(id, cb);
    return ready.then(function () {
      return function unlisten() {
        callbacks.delete(id);
      };
    }, function (e) {
      callbacks.delete(id);
      watched.delete(name);
      throw e;
    });
  }

  const bridge = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen }),
  });
  Object.defineProperty(window, @@GLOBAL@@, {
    value: bridge, writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// Function body pasted into the common script, whose PromiseCtor and apply it uses, so it cannot
// run alone. It takes the native function into a local and deletes the global; in strict mode that
// delete throws unless the property is configurable. One sink serves every event name, so watch()
// ignores the name and is ready at once; events that arrive before the first watch() are dropped.
// A reply that is not a string, such as the empty call made when there is no envelope, rejects the
// promise.
constexpr std::string_view kWebKitTransport =
    R"JS(    const native = window[@@POST@@];
    delete window[@@POST@@];
    let sink = null;
    // The host evaluates calls of this function in the top document for every event.
    Object.defineProperty(window, @@SINK@@, {
      value: function (name, payload) {
        if (sink) sink(name, payload);
      },
      writable: false, configurable: false, enumerable: false,
    });
    return {
      post: function (text) {
        return new PromiseCtor(function (resolve, reject) {
          if (typeof native !== "function") {
            reject(new Error("the host channel is missing"));
            return;
          }
          apply(native, undefined, [text, function (reply) {
            if (typeof reply === "string") resolve(reply);
            else reject(new Error("the host did not answer"));
          }]);
        });
      },
      watch: function (name, deliver) {
        sink = deliver;
      },
    };
)JS";

// Function body with the same post and watch contract as the WebKit one, but without placeholders.
// The first watch() opens a single EventSource that later names share. A promise's executor runs
// synchronously, so source is already set when connect() returns, and the listener is added before
// the stream can deliver anything. The returned promise resolves on "open", so listen() completes
// only once the stream is connected. An HTTP status outside the 200 range rejects the post.
constexpr std::string_view kHttpTransport = R"JS(    const fetchFn = window.fetch.bind(window);
    const EventSourceFn = window.EventSource;
    let source = null;
    let opened = null;
    function connect() {
      if (!opened) {
        opened = new Promise(function (resolve) {
          source = new EventSourceFn("/events");
          source.addEventListener("open", function () { resolve(); });
        });
      }
      return opened;
    }
    return {
      post: function (text) {
        // Without a prototype: fetch reads every option by name, and a getter the page put on
        // Object.prototype would be called with this object, body and all.
        return fetchFn("/bridge", {
          __proto__: null,
          method: "POST",
          headers: { __proto__: null, "Content-Type": "text/plain;charset=UTF-8" },
          body: text,
        }).then(function (r) {
          if (!r.ok) throw new Error("bridge: HTTP " + r.status);
          return r.text();
        });
      },
      watch: function (name, deliver) {
        const ready = connect();
        source.addEventListener(name, function (e) { deliver(name, JSON.parse(e.data)); });
        return ready;
      },
    };
)JS";

// Makes a literal that can stand bare in the script, quotes included: a"b becomes "a\"b". The
// input must be valid UTF-8, as dump() throws otherwise.
std::string quoted(std::string_view s) {
    return json(std::string(s)).dump();
}

}  // namespace

// Returns 32 random bytes from the kernel as 64 lowercase hex digits, which need no escaping in
// the script or in JSON. There is no weaker fallback: a failure other than an interrupted call
// ends in fault().
std::string make_secret() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom() may return fewer bytes than asked, so the loop goes on from the bytes already
    // filled.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // fault() must not return: n is negative here and would otherwise be added to got.
            fault(std::string("getrandom: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        // The high half comes first: 0x3f gives '3' and then 'f'.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The transport must be a function body that returns an object with post and watch, as
// webkit_transport() and http_transport() give. Secret and origin are passed raw and quoted here;
// quoting them beforehand would make the quotes part of the value, and the script's origin test
// would then fail.
std::string bridge_script(std::string_view transport_js, std::string_view secret,
                          std::string_view origin) {
    std::string text(kScript);
    // The transport goes in last so that nothing inside it is taken for a placeholder.
    text::replace_all(text, "@@ORIGIN@@", quoted(origin));
    text::replace_all(text, "@@SECRET@@", quoted(secret));
    text::replace_all(text, "@@GLOBAL@@", quoted(kGlobalName));
    text::replace_all(text, "@@TRANSPORT@@", transport_js);
    return text;
}

// Fills in the two global names shared with the native side: the one under which the web process
// module defines its function and the one event_call() calls. They are resolved here because
// bridge_script() replaces only its own placeholders and inserts the transport last.
std::string webkit_transport() {
    std::string text(kWebKitTransport);
    text::replace_all(text, "@@POST@@", quoted(kNativePost));
    text::replace_all(text, "@@SINK@@", quoted(kEventSink));
    return text;
}

std::string http_transport() {
    return std::string(kHttpTransport);
}

// Both arguments are pasted in as code, so they must already be complete JSON texts, the name with
// its quotes. With "saved" and {"n":1} the sink is called as ("saved", {"n":1}).
std::string event_call(std::string_view name_json, std::string_view payload_json) {
    std::string sink = quoted(kEventSink);
    // The typeof test makes the call do nothing in a document where the transport has not run,
    // instead of throwing there.
    return "if (typeof window[" + sink + "] === \"function\") window[" + sink + "](" +
           std::string(name_json) + ", " + std::string(payload_json) + ");";
}

// Returns the command and its still undecoded argument text, or nothing for a message that is
// malformed or has the wrong secret; the caller is not told which. Arguments may nest although the
// message may not: they travel inside a string, whose brackets too_deep() skips, so
// {"secret":"..","cmd":"x","args":"{\"id\":[1]}"} counts as one level.
std::optional<Call> parse_message(std::string_view text, std::string_view secret) {
    // The message is one flat object of texts: anything nested is no message of the script's,
    // and is never parsed (a value nested deep enough overflows the stack when copied).
    if (too_deep(text, 1)) return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // refuses.
    json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return std::nullopt;
    auto s = m.find("secret");
    auto c = m.find("cmd");
    auto a = m.find("args");
    if (s == m.end() || !s->is_string() || c == m.end() || !c->is_string()) return std::nullopt;
    // args may be absent, which means the same as the empty text the script sends for a call
    // without arguments; any other type is refused.
    if (a != m.end() && !a->is_string()) return std::nullopt;
    // Compared in full whatever the first difference, so timing tells nothing about it.
    const std::string& given = s->get_ref<const std::string&>();
    // An empty secret matches nothing; without this test a message with an empty secret would
    // pass. Equal lengths are also what lets the loop below index both texts by the same position.
    if (secret.empty() || given.size() != secret.size()) return std::nullopt;
    unsigned char diff = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    // diff collects the differing bits of every position, so it is zero only when all characters
    // are equal.
    if (diff != 0) return std::nullopt;
    return Call{c->get<std::string>(), a == m.end() ? std::string() : a->get<std::string>()};
}

// value_json must be one complete JSON value, since it is wrapped unchecked: true with 5 gives
// {"ok":5}, which resolves the page's promise, and false gives {"err":5}, which rejects it. An
// empty text would give {"ok":}, which the script cannot parse, so a command without a result
// needs a value such as null.
std::string reply_envelope(bool ok, std::string value_json) {
    value_json.insert(0, ok ? "{\"ok\":" : "{\"err\":");
    value_json += '}';
    return value_json;
}

}  // namespace tidemoor::bridge
