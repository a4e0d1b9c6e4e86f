#!/usr/bin/env bash
# The real window under Xvfb in Simplified Chinese, Persian and Russian: a library prepared by
# the test host with the language stored and a feed whose articles are written in it; the
# window takes the translated title, and a screenshot of the main window with the article list
# and an open article is kept for each language (build folder, i18n-window-CODE.png). Ctrl+Q
# ends the program with exit code 0 each time. Needs fonts for the scripts (fc-list checks).
#   usage: tests/smoke/i18n_window_xvfb.sh PATH_TO_TIDEMOOR PATH_TO_TIDEMOOR_TESTHOST [CODE...]
set -euo pipefail

bin=$(readlink -f "${1:?usage: i18n_window_xvfb.sh PATH_TO_TIDEMOOR PATH_TO_TESTHOST [CODE...]}")
testhost=$(readlink -f "${2:?usage: i18n_window_xvfb.sh PATH_TO_TIDEMOOR PATH_TO_TESTHOST [CODE...]}")
shift 2
codes=("$@")
[ ${#codes[@]} -gt 0 ] || codes=(zh-CN fa ru)
here=$(cd "$(dirname "$0")" && pwd)
ui="$here/../../ui"
shot_dir=${SMOKE_SHOT_DIR:-$(dirname "$bin")}
title_wait=${SMOKE_TITLE_WAIT:-60}

# Per language: the fontconfig language, a category, a feed title and three article titles.
sample() {
  case "$1" in
    zh-CN) printf '%s\n' zh-cn "科技" "开源周刊" "开源阅读器发布新版本" "本周值得关注的十个项目" "如何整理你的订阅源" ;;
    fa) printf '%s\n' fa "فناوری" "هفته‌نامه متن‌باز" "نسخه تازه خوراک‌خوان منتشر شد" "ده پروژه دیدنی این هفته" "چگونه خوراک‌های خود را مرتب کنیم" ;;
    ru) printf '%s\n' ru "Технологии" "Еженедельник открытого ПО" "Вышла новая версия программы чтения лент" "Десять проектов недели" "Как навести порядок в лентах" ;;
    *) return 1 ;;
  esac
}

name=i18n-window
. "$here/xvfb_lib.sh"
# A loopback web server for the feeds of every language.
mkdir -p "$work/www"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/srv.out" 2>&1 &
srv_pid=$!
wait_line "$work/srv.out" "port [0-9]" 10 || fail "feed server did not start: $(cat "$work/srv.out")"
feed_origin="http://127.0.0.1:$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/srv.out" | head -n1)"

for code in "${codes[@]}"; do
  mapfile -t s < <(sample "$code") || fail "no sample texts for $code"
  [ -n "$(fc-list ":lang=${s[0]}" family)" ] || fail "no font covers $code (fc-list :lang=${s[0]})"
  portable_title=$(jq -r .title_portable_mode "$ui/i18n/$code.json")
  expected="$product [$portable_title]"

  # A fresh portable library for each language.
  rm -rf "$work/app/portable"
  mkdir -p "$work/app/portable"
  chmod 755 "$work/app/portable"
  items=""
  for i in 3 4 5; do
    items+="<item><title>${s[$i]}</title><link>$feed_origin/a/$code/$i</link><guid>$code-$i</guid>"
    items+="<pubDate>Mon, 0$i Jun 2026 10:00:00 GMT</pubDate>"
    items+="<description><![CDATA[<p>${s[$i]}</p><p>${s[1]} · ${s[2]}</p>]]></description></item>"
  done
  printf '<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>%s</title><link>%s</link>%s</channel></rss>' \
    "${s[2]}" "$feed_origin/" "$items" >"$work/www/$code.xml"

  start_testhost "$testhost"
  cat_id=$(invoke add_category "$(jq -nc --arg n "${s[1]}" '{name: $n}')")
  invoke add_feed "$(jq -nc --argjson c "$cat_id" --arg t "${s[2]}" --arg u "$feed_origin/$code.xml" \
    '{categoryId: $c, title: $t, url: $u, feedType: "rss"}')" >/dev/null
  for kv in "language:$code" auto_refresh_on_startup:0 check_updates_on_startup:0; do
    invoke set_setting "$(jq -nc --arg k "${kv%%:*}" --arg v "${kv#*:}" '{key: $k, value: $v}')" >/dev/null
  done
  [ "$(invoke refresh_feeds '{"scope":"all","id":null}')" = true ] || fail "refresh did not start"
  wait_event refresh-done 20
  [ "$(invoke load_articles '{"scope":"all","id":null,"query":null}' | jq length)" = 3 ] ||
    fail "$code: the articles were not stored"
  stop_testhost

  start_app
  wait_main_window "$expected" "$title_wait"
  echo "$name: $code window $wid titled \"$expected\""
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  sleep 1
  # "All feeds" in the tree lists the articles; the first row opens in the preview.
  xdotool mousemove --sync $((X + 110)) $((Y + 126)) click 1
  sleep 1
  xdotool mousemove --sync $((X + 520)) $((Y + 110)) click 1
  sleep 1.5
  shot="$shot_dir/i18n-window-$code.png"
  import -window "$wid" "$shot" || fail "screenshot failed"
  echo "$name: $code screenshot $shot"
  quit_with_ctrl_q
done
echo "$name: OK (${codes[*]})"
