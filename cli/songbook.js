"use strict";
(() => {
  const box = document.getElementById("q");
  const clear = document.getElementById("clear");
  const count = document.getElementById("count");
  const none = document.getElementById("none");
  const list = document.getElementById("songs");
  const groups = Array.from(list.tBodies, (body) => ({body, rows: Array.from(body.rows), shown: body.rows.length}));
  const total = groups.reduce((sum, group) => sum + group.rows.length, 0);
  const number = new Intl.NumberFormat("en");
  const songs = (n) => number.format(n) + (n === 1 ? " song" : " songs");
  for (const group of groups) group.body.style.setProperty("--rows", group.shown);

  // Letter case and accents do not count: "cafe" finds "Café", "ёлка" finds "Ёлка".
  const fold = (text) => text.toLowerCase().normalize("NFKD").replace(/\p{M}/gu, "");
  // Title and author of each row, folded once: while the browser is idle after
  // loading, and what is left on the first search.
  const rows = groups.flatMap((group) => group.rows);
  const keys = [];
  const addKeys = (more) => {
    while (keys.length < total && more()) {
      const row = rows[keys.length];
      keys.push(fold(row.cells[1].textContent + "\n" + row.cells[0].textContent));
    }
  };
  const prepare = (deadline) => {
    addKeys(() => deadline.timeRemaining() > 0);
    if (keys.length < total) requestIdleCallback(prepare);
  };
  if ("requestIdleCallback" in window) requestIdleCallback(prepare);
  const shown = new Uint8Array(total).fill(1);
  let pending = 0;

  function apply() {
    pending = 0;
    const words = fold(box.value).split(/\s+/).filter((word) => word !== "");
    if (words.length !== 0) addKeys(() => true);
    let i = 0;
    let visible = 0;
    for (const group of groups) {
      let inGroup = 0;
      for (const row of group.rows) {
        const match = words.every((word) => keys[i].includes(word)) ? 1 : 0;
        // Only rows that change are touched, so a long list restyles little.
        if (match !== shown[i]) {
          row.classList.toggle("off", match === 0);
          shown[i] = match;
        }
        inGroup += match;
        ++i;
      }
      if (inGroup !== group.shown) {
        group.body.style.setProperty("--rows", inGroup);
        group.body.classList.toggle("off", inGroup === 0);
        group.shown = inGroup;
      }
      visible += inGroup;
    }
    count.textContent = words.length === 0 ? songs(total) : number.format(visible) + " of " + songs(total);
    none.hidden = visible !== 0;
    clear.hidden = box.value === "";
    list.dataset.query = box.value;
  }

  // One filtering per frame however fast one types.
  const schedule = () => {
    if (pending === 0) pending = requestAnimationFrame(apply);
  };
  box.addEventListener("input", schedule);
  box.addEventListener("change", schedule);
  clear.addEventListener("click", () => {
    box.value = "";
    box.focus();
    apply();
  });
  // A value the browser kept from before a reload.
  if (box.value !== "") apply();
})();
