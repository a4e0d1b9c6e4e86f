// Start-up of the page: learn the mode and the version, then retitle the window.
const bridge = window.tidemoorHost;

function invoke(cmd, args) {
  if (!bridge) return Promise.reject(new Error("host interface not available"));
  return bridge.core.invoke(cmd, args);
}

async function start() {
  let portable = false;
  try {
    const info = await invoke("startup_info");
    portable = Boolean(info && info.portable);
  } catch (e) {
    // Not available yet, or no answer: the page goes on as an installed copy.
  }
  const version = await invoke("app_version");
  let title = "Tidemoor " + version;
  if (portable) title += " [Portable Mode]";
  await invoke("set_window_title", { title: title });
  document.getElementById("status").textContent = title;
}

document.addEventListener("keydown", (e) => {
  if (e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && e.key.toLowerCase() === "q") {
    e.preventDefault();
    invoke("quit").catch(() => {});
  }
});

start().catch((e) => {
  document.getElementById("status").textContent = String(e && e.message ? e.message : e);
});
