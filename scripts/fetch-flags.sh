#!/usr/bin/env bash
# Fetches the flag pictures of the page from the npm package @twemoji/svg
# 15.0.0 and copies them to ui/flags/<code>.svg, where <code> is the lower-case
# region code and the source file is named after the code's pair of Unicode
# regional indicator symbols (us -> 1f1fa-1f1f8.svg). The files are committed;
# the build itself needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."
dest="ui/flags"
codes="ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by bz
ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ea ec ee eg eh er es et eu fi fj fk fm fo
fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im in io iq ir is it je jm jo jp
ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv
mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd
se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz ta tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug um un us uy uz
va vc ve vg vi vn vu wf ws xk ye yt za zm zw"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent @twemoji/svg@15.0.0 >/dev/null && tar xzf twemoji-svg-15.0.0.tgz)

# Regional indicator symbol A is U+1F1E6; letter n of the alphabet is U+1F1E6 + n.
indicator() { printf '%x' $((0x1f1e6 + $(printf '%d' "'$1") - 97)); }

mkdir -p "$dest"
count=0
for code in $codes; do
  src="$work/package/$(indicator "${code:0:1}")-$(indicator "${code:1:1}").svg"
  [ -f "$src" ] || { echo "missing flag for $code: $src" >&2; exit 1; }
  cp "$src" "$dest/$code.svg"
  count=$((count + 1))
done

cat > "$dest/NOTICE" <<'NOTICE'
Flag graphics: Twemoji, Copyright 2019 Twitter, Inc and other contributors,
as published in the npm package @twemoji/svg 15.0.0 (files renamed from their
Unicode code points to lower-case region codes).

The graphics are licensed under CC-BY 4.0:
https://creativecommons.org/licenses/by/4.0/
NOTICE
echo "copied $count flags to $dest"
