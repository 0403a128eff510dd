// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/page_assets.h"

// Colours differ in lightness as well as hue, and every coloured mark has
// its text beside it.
const char *const PAGE_STYLE = R"CSS(
:root{color-scheme:light}
body{font:15px/1.45 system-ui,sans-serif;margin:1.5rem auto;max-width:78rem;padding:0 1rem;color:#1a1a1a;background:#fff}
h1{font-size:1.6rem;margin:.2rem 0}h2{font-size:1.2rem;margin:1.6rem 0 .5rem;border-bottom:1px solid #ccc}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.1rem 1rem;margin:.5rem 0}
dl.facts dt{font-weight:600}dl.facts dd{margin:0;overflow-wrap:anywhere}
.figures{display:flex;flex-wrap:wrap;gap:.6rem;margin:.5rem 0;padding:0;list-style:none}
.figures li{border:1px solid #bbb;border-radius:4px;padding:.3rem .7rem;min-width:7rem}
.figures b{display:block;font-size:1.4rem}
figure{margin:.6rem 0}figcaption{font-weight:600}
svg text{font:13px system-ui,sans-serif;fill:#1a1a1a}
.totals{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(30rem,100%),1fr));gap:0 2rem}
.models{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(23rem,100%),1fr));gap:.8rem}
.totals>*,.models>*{min-width:0}
.headline{font-size:1.15rem;border:1px solid #bbb;border-radius:4px;padding:.4rem .8rem}
.headline b{font-size:1.5rem;margin-right:.3rem}
.headline.failed{border:2px solid #a0001a;background:#fbe9eb;color:#7a0010}.headline.failed a{color:#7a0010}
.headline.stale{border:2px solid #8a6d00;background:#fdf6d8}
.headline .kind{display:block;font-size:1rem}.headline .kind b{font-size:1.15rem}
.headline a,.cut{white-space:nowrap}
.cut{display:inline-block;max-width:16em;overflow:hidden;text-overflow:ellipsis;vertical-align:bottom}.headline .cut{max-width:calc(100% - 1em)}
#fleet tbody th,#fleet tbody td:is(:nth-child(2),:nth-child(4),:nth-child(5),:nth-child(6)){white-space:nowrap}
@media (max-width:60rem){.wide{overflow-x:auto}}
.c-upgrade{--k:#1f4e8c}.c-rewrite{--k:#8fb8e8}
.c-downgrade{--k:#a34700}.c-nothing-to-do{--k:#d4d4d4}
.c-no-catalog-entry{--k:#6b6b6b}.c-invalid-action{--k:#e7a1c9}
.c-burnt{--k:#4c9a4c}.c-failed{--k:#7a0010}
.c-untouched{--k:#dcdcdc}.c-stopped{--k:#f0c000}
.c-unreadable{--k:#3a3a3a}
.c-other{--k:#999}.c-compliant{--k:#2e6b2e}
.c-no-adapter,.c-no-device{--k:#f4f4f4}
.c-discovery-failed,.c-unreadable-report{--k:#7a0010}
rect{fill:var(--k)}svg{max-width:100%;height:auto}
.c-behind-0{--k:#c05a00}.c-behind-1{--k:#f0a868}.c-behind-2{--k:#6e3300}
.c-current-0,.c-current-1,.c-current-2{--k:#2e6b2e}
.c-ahead-0{--k:#9fc5e8}.c-ahead-1{--k:#4a78b0}.c-ahead-2{--k:#d6e6f5}
.c-other-0{--k:#999}.c-other-1{--k:#5e5e5e}.c-other-2{--k:#cfcfcf}
.legend{display:flex;flex-wrap:wrap;gap:.2rem 1rem;margin:.2rem 0;padding:0;list-style:none;font-size:13px}
tbody td[class]::before{content:"";display:inline-block;width:.75em;height:.75em;margin-right:.3em;border:1px solid #555;vertical-align:-.05em;background:var(--k)}
.key{background:var(--k);display:inline-block;width:.75em;height:.75em;margin-right:.3em;border:1px solid #555;vertical-align:-.05em}
table{border-collapse:collapse;width:100%;font-size:14px}
caption{text-align:left;font-weight:600;padding:.3rem 0}
th,td{border-bottom:1px solid #ddd;padding:.2rem .45rem;text-align:left;vertical-align:top}
thead th{background:#f0f0f0;position:sticky;top:0}
tbody th{font-weight:400}
tbody tr.r0{background:#fbe9eb}tbody tr.r1{background:#fdf6d8}
th button{font:inherit;font-weight:600;background:none;border:0;padding:0;cursor:pointer;color:inherit}
th[aria-sort=ascending] button::after{content:" \2191"}th[aria-sort=descending] button::after{content:" \2193"}
details>summary{cursor:pointer;font-weight:600;margin:.3rem 0}
tr.srv th{background:#f6f6f6}tr.srv button{font:inherit;background:none;border:0;padding:0;cursor:pointer;text-align:left}
tr.srv button::before{content:"\25B8  "}tr.srv button[aria-expanded=true]::before{content:"\25BE  "}
form:not([hidden]){display:flex;flex-wrap:wrap;gap:1rem;align-items:center;margin:.5rem 0}
input,select{font:inherit}
pre{background:#f6f6f6;border:1px solid #ddd;padding:.5rem;white-space:pre-wrap;overflow-wrap:anywhere}
.note,#fleet i{color:#444;font-style:normal}
@media (max-width:40rem){
#fleet,#fleet tbody,#fleet tbody tr,#fleet tbody th,#fleet tbody td,#fleet caption{display:block}
#fleet thead tr{display:flex;flex-wrap:wrap}#fleet thead th{position:static;border:0}
#fleet tbody tr{border:1px solid #bbb;border-radius:4px;margin:.4rem 0;padding:.2rem .45rem}
#fleet tbody th,#fleet tbody td{border:0;padding:.05rem 0}
#fleet tbody th{font-weight:600}#fleet tbody td:empty{display:none}
#fleet tbody td::before,#fleet tbody td[class]::before{display:inline-block;min-width:6.5em;width:auto;height:auto;margin:0;border:0;background:none;color:#444;vertical-align:baseline}
#fleet tbody td[class]::after{content:"";display:inline-block;width:.75em;height:.75em;margin-left:.3em;border:1px solid #555;vertical-align:-.05em;background:var(--k)}
.wide{overflow-x:visible}
}
@media print{form{display:none}thead th{position:static}body{max-width:none}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}tr{break-inside:avoid}}
)CSS";

// The rows array holds the table's data rows in their sorted order. Filters just set hidden on
// them, while regroup puts them back into the body, with a summary row before each server's rows
// when grouping is on. After regroup, apply has to run, because new summary rows start out visible
// and the rows of closed groups still have to be hidden. In compare, 1.9 sorts before 1.10, as 9 -
// 10 is negative, and sortBy lets equal cells keep their earlier order. The text is placed inside
// a script element, so it must not contain that element's end tag.
const char *const PAGE_SCRIPT = R"JS(
(function () {
  "use strict";
  var table = document.getElementById("fleet");
  var form = document.getElementById("filters");
  if (!table || !form) return;
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var heads = table.tHead.rows[0].cells;
  // The columns by their headers: which are there depends on the page.
  function columnOf(name) {
    for (var i = 0; i < heads.length; i++)
      if (heads[i].textContent === name) return i;
    return -1;
  }
  var actionColumn = columnOf("Action"), outcomeColumn = columnOf("Outcome");
  var shown = document.getElementById("shown");
  var folded = document.getElementById("table");
  var server = form.elements.server, action = form.elements.action;
  var outcome = form.elements.outcome, group = form.elements.group;
  // Grouped by server: which servers' rows are open, and their summary rows.
  var opened = {}, summaries = [];

  function text(row, i) { return row.cells[i].textContent; }

  function apply() {
    var s = server.value.trim().toLowerCase(), a = action.value, n = 0;
    var o = outcome ? outcome.value : "";
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      var ok = (!s || text(r, 0).toLowerCase().indexOf(s) >= 0) &&
               (!a || text(r, actionColumn) === a) &&
               (!o || text(r, outcomeColumn) === o);
      r.hidden = !ok || (grouped() && !opened[text(r, 0)]);
      if (ok) n++;
    }
    summaries.forEach(function (t) {
      t.hidden = !t.rowsOf.some(function (r) {
        return (!s || text(r, 0).toLowerCase().indexOf(s) >= 0) &&
               (!a || text(r, actionColumn) === a) && (!o || text(r, outcomeColumn) === o);
      });
    });
    shown.textContent = n.toLocaleString("en-US") + " of " +
      rows.length.toLocaleString("en-US") + " rows shown";
    // A filter shows its rows, even of a folded table.
    if (s || a || o || grouped()) folded.open = true;
  }

  function grouped() { return group && group.checked; }

  // One summary row per server, which opens to its rows; the rows in their
  // order again once the grouping is off.
  function regroup() {
    summaries.forEach(function (t) { t.remove(); });
    summaries = [];
    var frag = document.createDocumentFragment();
    if (!grouped()) {
      rows.forEach(function (r) { frag.appendChild(r); });
      body.appendChild(frag);
      return;
    }
    var by = {}, order = [];
    rows.forEach(function (r) {
      var name = text(r, 0);
      if (!by[name]) { by[name] = []; order.push(name); }
      by[name].push(r);
    });
    order.forEach(function (name) {
      var list = by[name], seen = {}, kinds = [];
      list.forEach(function (r) {
        [text(r, actionColumn), outcome ? text(r, outcomeColumn) : ""].forEach(function (k) {
          if (k && !seen[k]) { seen[k] = 1; kinds.push(k); }
        });
      });
      var tr = document.createElement("tr"), th = document.createElement("th");
      var b = document.createElement("button");
      tr.className = "srv";
      tr.rowsOf = list;
      th.colSpan = heads.length;
      th.scope = "rowgroup";
      b.type = "button";
      b.setAttribute("aria-expanded", opened[name] ? "true" : "false");
      b.textContent = name + ": " + list.length + (list.length === 1 ? " row, " : " rows, ") +
        kinds.join(", ");
      b.addEventListener("click", function () {
        opened[name] = !opened[name];
        b.setAttribute("aria-expanded", opened[name] ? "true" : "false");
        apply();
      });
      th.appendChild(b);
      tr.appendChild(th);
      summaries.push(tr);
      frag.appendChild(tr);
      list.forEach(function (r) { frag.appendChild(r); });
    });
    body.appendChild(frag);
  }

  // The address keeps the filter, so that a link shows the same rows.
  function remember() {
    var p = new URLSearchParams(location.hash.slice(1));
    [["server", server.value.trim()], ["action", action.value],
     ["outcome", outcome ? outcome.value : ""],
     ["group", grouped() ? "server" : ""]].forEach(function (f) {
      if (f[1]) p.set(f[0], f[1]); else p.delete(f[0]);
    });
    var hash = p.toString();
    history.replaceState(null, "", hash ? "#" + hash : location.pathname + location.search);
  }

  // Versions compare number by number; other texts as text.
  function compare(x, y) {
    var vx = /^\d+(\.\d+)*$/.test(x), vy = /^\d+(\.\d+)*$/.test(y);
    if (vx && vy) {
      var a = x.split("."), b = y.split(".");
      for (var i = 0; i < Math.max(a.length, b.length); i++) {
        var d = (+a[i] || 0) - (+b[i] || 0);
        if (d) return d;
      }
      return 0;
    }
    return x < y ? -1 : x > y ? 1 : 0;
  }

  function sortBy(col) {
    var th = heads[col];
    var dir = th.getAttribute("aria-sort") === "ascending" ? -1 : 1;
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute("aria-sort");
    th.setAttribute("aria-sort", dir > 0 ? "ascending" : "descending");
    var keyed = rows.map(function (r, i) { return [text(r, col), i, r]; });
    keyed.sort(function (p, q) { return dir * compare(p[0], q[0]) || p[1] - q[1]; });
    var frag = document.createDocumentFragment();
    keyed.forEach(function (k) { frag.appendChild(k[2]); });
    body.appendChild(frag);
    rows = keyed.map(function (k) { return k[2]; });
    if (grouped()) { regroup(); apply(); }
  }

  Array.prototype.forEach.call(heads, function (th, col) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = th.textContent;
    b.title = "Sort by " + th.textContent;
    b.addEventListener("click", function () { sortBy(col); });
    th.textContent = "";
    th.appendChild(b);
  });

  var params = new URLSearchParams(location.hash.slice(1) || location.search.slice(1));
  if (params.has("server")) server.value = params.get("server");
  if (params.has("action")) action.value = params.get("action");
  if (outcome && params.has("outcome")) outcome.value = params.get("outcome");
  if (group) group.checked = params.get("group") === "server";
  // "sort=installed" or "sort=-installed": sorted by that column's header.
  var sort = (params.get("sort") || "").toLowerCase(), down = sort.charAt(0) === "-";
  if (down) sort = sort.slice(1);
  for (var i = 0; i < heads.length; i++)
    if (sort && heads[i].textContent.toLowerCase() === sort) {
      sortBy(i);
      if (down) sortBy(i);
    }
  form.addEventListener("input", function (e) {
    if (e.target === group) regroup();
    apply();
    remember();
  });
  form.addEventListener("submit", function (e) { e.preventDefault(); apply(); remember(); });
  form.hidden = false;
  regroup();
  apply();
})();
)JS";
