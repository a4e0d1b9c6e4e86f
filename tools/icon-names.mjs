// The page's 60 line icons, by their Lucide names: the input of tools/gen-icons.mjs and the set
// the consistency test holds ui/js/icons-data.js to.
export const ICON_NAMES = [
  "arrow-down", "arrow-down-to-line", "arrow-up", "arrow-up-down", "arrow-up-to-line", "check",
  "check-check", "chevron-down", "chevron-right", "circle", "circle-alert", "circle-check",
  "circle-help", "circle-stop", "circle-x", "copy", "database", "database-backup", "download",
  "eraser", "external-link", "file-input", "file-output", "folder", "folder-input",
  "folder-open", "folder-plus", "funnel", "funnel-x", "globe", "heart", "highlighter", "info",
  "layers", "link", "lock", "lock-open", "log-out", "mail", "mail-open", "map", "moon",
  "newspaper", "pencil", "pin", "pin-off", "plus", "refresh-cw", "rotate-cw", "rss", "search",
  "settings", "square-play", "sun", "text-select", "trash-2", "triangle-alert", "x", "undo-2",
  "chart-column",
];
