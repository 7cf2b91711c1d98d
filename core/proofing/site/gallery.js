// The client gallery on the client's phone: the name prompt, the grid with
// hearts, the viewer and, when the gallery sells, the order tab. Every amount
// and line of the order comes from the server; this script adds nothing up.
// Plain ES2017 without libraries so that older phones run it, and every text
// goes into the page as text (textContent or attributes), never as HTML.
(function () {
  "use strict";

  const T = JSON.parse(document.getElementById("texts").textContent);
  const app = document.getElementById("app");
  const hint = document.getElementById("hint");
  const base = "/g/" + T.token;
  const storeKey = "bfx.gallery.viewer." + T.token;

  const s = {
    name: readName(),
    photos: [],
    videos: new Set(),
    loved: new Set(),
    tab: "all",
    shop: null,
    order: null,
    labels: {},
    noted: false,
    open: null,
    sent: 0,
    handled: 0,
    chain: Promise.resolve(),
  };
  let toastTimer = null;

  function readName() {
    try {
      return window.localStorage.getItem(storeKey) || "";
    } catch (e) {
      return "";
    }
  }

  function saveName(name) {
    try {
      window.localStorage.setItem(storeKey, name);
    } catch (e) {
      // Without storage the name lasts for this visit only.
    }
  }

  function enc(text) {
    return encodeURIComponent(text);
  }

  function fillText(template, key, value) {
    return String(template)
      .split("{" + key + "}")
      .join(value === null || value === undefined ? "" : String(value));
  }

  // An element with attributes and text or child elements; text only ever as a text node.
  function el(tag, attrs, content) {
    const node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (key) {
      node.setAttribute(key, attrs[key]);
    });
    if (typeof content === "string") node.textContent = content;
    else if (Array.isArray(content))
      content.forEach((child) => node.appendChild(child));
    return node;
  }

  function noMenu(node) {
    node.addEventListener("contextmenu", (e) => e.preventDefault());
  }

  function toast(text) {
    const old = document.querySelector(".toast");
    if (old) old.remove();
    const t = el("div", { class: "toast", role: "status" }, text);
    document.body.appendChild(t);
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      t.remove();
    }, 3500);
  }

  function pending() {
    return s.sent !== s.handled;
  }

  function lovedList() {
    return s.photos.filter((id) => s.loved.has(id));
  }

  function visible() {
    return s.tab === "all" ? s.photos.slice() : lovedList();
  }

  async function send(url) {
    const res = await fetch(url, { method: "POST", cache: "no-store" });
    let body = null;
    try {
      body = await res.json();
    } catch (e) {
      body = null;
    }
    return { status: res.status, ok: res.ok, body: body };
  }

  // Changes go to the server one after another, in the order they were made.
  function queue(task) {
    const n = ++s.sent;
    refreshWa();
    s.chain = s.chain
      .then(() => task(n))
      .catch(() => toast(T.offline))
      .then(function () {
        s.handled = n;
        refreshWa();
      });
    return s.chain;
  }

  function latest(n) {
    return n === s.sent;
  }

  async function load() {
    const sentAtStart = s.sent;
    let data;
    try {
      const res = await fetch(base + "/state?v=" + enc(s.name), {
        cache: "no-store",
      });
      if (!res.ok) throw new Error("status " + res.status);
      data = await res.json();
    } catch (e) {
      toast(T.offline);
      return;
    }
    s.photos = data.photos || [];
    s.videos = new Set(data.videos || []);
    s.shop = data.shop || null;
    if (s.sent === sentAtStart && !pending()) {
      s.loved = new Set(data.loved || []);
      s.order = data.order || null;
    }
    s.labels = {};
    if (s.shop) {
      const labels = s.shop.labels || [];
      s.photos.forEach(function (id, i) {
        s.labels[id] = labels[i] || "";
      });
    }
    if (!s.shop && s.tab === "order") s.tab = "all";
    draw();
  }

  // --- The name prompt ---

  function ask() {
    closeViewer(false);
    hint.hidden = true;
    app.textContent = "";
    const input = el("input", {
      type: "text",
      maxlength: "40",
      autocomplete: "name",
      placeholder: T.namePlaceholder,
      "aria-label": T.namePlaceholder,
    });
    input.value = s.name;
    const form = el("form", { class: "ask" }, [
      el("h2", {}, T.who),
      el("p", { class: "sub" }, T.whoHint),
      input,
      el("button", { type: "submit", class: "primary" }, T.start),
    ]);
    form.addEventListener("submit", function (e) {
      e.preventDefault();
      const name = input.value.replace(/\s+/g, " ").trim();
      if (!name) {
        input.focus();
        return;
      }
      s.name = name;
      saveName(name);
      load();
    });
    app.appendChild(form);
    app.hidden = false;
    input.focus();
  }

  // --- Drawing ---

  function tabButton(tab, label) {
    const b = el(
      "button",
      {
        type: "button",
        class: "tab",
        "data-tab": tab,
        "aria-pressed": String(s.tab === tab),
      },
      label,
    );
    b.addEventListener("click", function () {
      s.tab = tab;
      draw();
    });
    return b;
  }

  function heart(id, big) {
    const b = el("button", {
      type: "button",
      class: big ? "heart big" : "heart",
      "data-heart": String(id),
    });
    paintHeart(b, id);
    b.addEventListener("click", function (e) {
      e.stopPropagation();
      tapHeart(id);
    });
    return b;
  }

  function paintHeart(b, id) {
    const on = s.loved.has(id);
    b.setAttribute("aria-pressed", String(on));
    b.setAttribute("aria-label", on ? T.unlove : T.love);
    b.textContent = on ? "♥" : "♡";
  }

  function thumb(id) {
    const img = el("img", {
      alt: "",
      loading: "lazy",
      decoding: "async",
      draggable: "false",
    });
    img.src = base + "/t/" + id + ".jpg";
    noMenu(img);
    return img;
  }

  function draw() {
    hint.hidden = false;
    app.textContent = "";
    const list = visible();
    const bar = el("div", { class: "bar" }, [
      tabButton("all", T.all + " (" + s.photos.length + ")"),
      tabButton("loved", T.loved + " (" + lovedList().length + ")"),
    ]);
    if (s.shop) {
      bar.appendChild(tabButton("order", T.order));
      bar.appendChild(
        el("div", { class: "sumrow" }, [
          el("span", { class: "line" }),
          el("span", { class: "total" }),
        ]),
      );
    } else {
      bar.appendChild(el("span", { class: "count" }));
    }
    app.appendChild(bar);
    const who = el(
      "button",
      { type: "button", class: "who" },
      fillText(T.notYou, "name", s.name),
    );
    who.addEventListener("click", ask);
    app.appendChild(who);
    if (s.tab === "order" && s.shop) {
      app.appendChild(orderView());
      app.hidden = false;
      refreshOrder();
      return;
    }
    const grid = el("div", { class: "grid" });
    if (!list.length)
      grid.appendChild(el("p", { class: "empty" }, T.noneLoved));
    list.forEach(function (id, position) {
      const tile = el("div", { class: "tile" }, [thumb(id), heart(id, false)]);
      if (s.videos.has(id))
        tile.appendChild(el("span", { class: "play" }, "▶"));
      tile.addEventListener("click", () => openViewer(position));
      noMenu(tile);
      grid.appendChild(tile);
    });
    app.appendChild(grid);
    app.hidden = false;
    refreshCounts();
  }

  function refreshCounts() {
    const lovedTab = app.querySelector('[data-tab="loved"]');
    if (lovedTab)
      lovedTab.textContent = T.loved + " (" + lovedList().length + ")";
    const count = app.querySelector(".bar .count");
    if (count)
      count.textContent =
        "♥ " +
        lovedList().length +
        (T.max !== null && T.max !== undefined ? " / " + T.max : "");
    const line = app.querySelector(".sumrow .line");
    if (line) line.textContent = s.order ? s.order.line : "";
    const total = app.querySelector(".sumrow .total");
    if (total) total.textContent = s.order ? s.order.totalText : "";
  }

  // --- Hearts ---

  function tapHeart(id) {
    const wanted = !s.loved.has(id);
    const hadPrints =
      !wanted &&
      !!s.order &&
      (s.order.prints || []).some((p) => p.photo === id);
    queue(async function (n) {
      let r;
      try {
        r = await send(
          base +
            "/love/" +
            id +
            "?on=" +
            (wanted ? "1" : "0") +
            "&v=" +
            enc(s.name),
        );
      } catch (e) {
        toast(T.offline);
        return;
      }
      if (r.status === 409) {
        toast(
          r.body && r.body.error === "paid"
            ? T.paidLocked
            : fillText(T.full, "max", T.max),
        );
        return;
      }
      if (!r.ok) {
        toast(T.offline);
        return;
      }
      if (wanted) s.loved.add(id);
      else s.loved.delete(id);
      if (hadPrints && s.order)
        s.order.prints = s.order.prints.filter((p) => p.photo !== id);
      const before = s.order ? s.order.extras || 0 : 0;
      if (r.body && r.body.order && latest(n)) s.order = r.body.order;
      if (
        !s.noted &&
        s.order &&
        before === 0 &&
        s.order.extras > 0 &&
        T.extraNote
      ) {
        s.noted = true;
        toast(T.extraNote);
      } else if (hadPrints) {
        toast(T.printsRemoved);
      }
      document
        .querySelectorAll('[data-heart="' + id + '"]')
        .forEach((b) => paintHeart(b, id));
      refreshCounts();
      if (s.tab === "loved" && !wanted && s.open === null) draw();
      else if (s.tab === "order") refreshOrder();
    });
  }

  // --- Prints ---

  function qtyOf(photo, size) {
    const prints = (s.order && s.order.prints) || [];
    for (let i = 0; i < prints.length; i++) {
      if (prints[i].photo === photo && prints[i].size === size)
        return prints[i].quantity;
    }
    return 0;
  }

  function setLocalQty(photo, size, quantity) {
    if (!s.order) s.order = { prints: [], sizes: [], lines: [] };
    s.order.prints = (s.order.prints || []).filter(
      (p) => !(p.photo === photo && p.size === size),
    );
    if (quantity > 0)
      s.order.prints.push({ photo: photo, size: size, quantity: quantity });
  }

  function showQty(photo, size) {
    document
      .querySelectorAll('[data-qty="' + photo + ":" + size + '"]')
      .forEach(function (q) {
        q.textContent = String(qtyOf(photo, size));
      });
  }

  function stepPrint(photo, size, delta) {
    const now = qtyOf(photo, size);
    const quantity = Math.max(0, Math.min(99, now + delta));
    if (quantity === now) return;
    setLocalQty(photo, size, quantity);
    showQty(photo, size);
    queue(async function (n) {
      let r;
      try {
        r = await send(
          base +
            "/print/" +
            photo +
            "?v=" +
            enc(s.name) +
            "&s=" +
            size +
            "&q=" +
            quantity,
        );
      } catch (e) {
        toast(T.offline);
        load();
        return;
      }
      if (r.ok) {
        if (latest(n) && r.body && r.body.order) {
          s.order = r.body.order;
          refreshOrder();
        }
        return;
      }
      const error = r.body && r.body.error;
      if (error === "size") toast(T.changed);
      else if (error === "paid") toast(T.paidLocked);
      else if (error !== "notLoved") toast(T.offline);
      load();
    });
  }

  function stepper(photo, size, retired) {
    const minus = el(
      "button",
      { type: "button", "aria-label": fillText(T.less, "size", size.label) },
      "−",
    );
    const plus = el(
      "button",
      { type: "button", "aria-label": fillText(T.more, "size", size.label) },
      "+",
    );
    if (retired) plus.setAttribute("data-retired", "");
    minus.addEventListener("click", () => stepPrint(photo, size.id, -1));
    plus.addEventListener("click", () => stepPrint(photo, size.id, 1));
    return el("div", { class: "step" }, [
      el("span", { class: "size" }, size.label),
      minus,
      el(
        "span",
        { class: "qty", "data-qty": photo + ":" + size.id },
        String(qtyOf(photo, size.id)),
      ),
      plus,
    ]);
  }

  // --- Done and WhatsApp ---

  function sendDone(quiet) {
    queue(async function (n) {
      let r;
      try {
        r = await send(base + "/done?v=" + enc(s.name));
      } catch (e) {
        if (!quiet) toast(T.offline);
        return;
      }
      if (r.ok && r.body && r.body.order) {
        if (latest(n)) {
          s.order = r.body.order;
          refreshOrder();
        }
        if (!quiet) toast(T.sentToast);
        return;
      }
      if (quiet) return;
      toast(r.body && r.body.error === "empty" ? T.chooseFirst : T.offline);
    });
  }

  function refreshWa() {
    const link = app.querySelector("a.secondary");
    if (!link || !s.shop) return;
    const o = s.order;
    link.setAttribute(
      "href",
      "https://wa.me/" +
        s.shop.whatsapp +
        "?text=" +
        enc(o && o.summary ? o.summary : ""),
    );
    link.setAttribute("aria-disabled", String(!o || !o.loves || pending()));
  }

  // --- The order tab ---

  function orderView() {
    const view = el("div", { class: "order" }, [el("p", { class: "status" })]);
    const loved = lovedList();
    if (!loved.length)
      view.appendChild(el("p", { class: "empty" }, T.orderEmpty));
    const offered = (s.shop.sizes || []).filter(
      (z) => z.id !== null && z.id !== undefined,
    );
    const offeredIds = new Set(offered.map((z) => z.id));
    loved.forEach(function (id) {
      const info = el("div", { class: "oinfo" }, [
        el("div", { class: "oname" }, s.labels[id] || ""),
      ]);
      if (!s.videos.has(id)) {
        offered.forEach((z) => info.appendChild(stepper(id, z, false)));
        ((s.order && s.order.sizes) || []).forEach(function (z) {
          if (z.id !== null && !offeredIds.has(z.id) && qtyOf(id, z.id) > 0)
            info.appendChild(stepper(id, z, true));
        });
      }
      view.appendChild(el("div", { class: "orow" }, [thumb(id), info]));
    });
    view.appendChild(el("div", { class: "lines" }));
    view.appendChild(
      el("div", { class: "totalrow" }, [
        el("span", {}, T.total),
        el("span", { class: "amount" }),
      ]),
    );
    if (s.shop.payment) {
      view.appendChild(
        el("div", { class: "pay" }, [
          el("b", {}, T.payTitle),
          document.createTextNode("\n" + s.shop.payment),
        ]),
      );
    }
    const done = el("button", { type: "button", class: "primary" }, T.done);
    done.addEventListener("click", () => sendDone(false));
    view.appendChild(done);
    if (s.shop.whatsapp) {
      const link = el(
        "a",
        { class: "secondary", target: "_blank", rel: "noopener noreferrer" },
        T.whatsapp,
      );
      link.addEventListener("click", function (e) {
        const o = s.order;
        if (!o || !o.loves) {
          e.preventDefault();
          toast(T.chooseFirst);
        } else if (pending()) {
          e.preventDefault();
          toast(T.saving);
        } else {
          sendDone(true);
        }
      });
      view.appendChild(link);
      view.appendChild(el("p", { class: "sub wa" }, T.waNote));
    }
    return view;
  }

  function refreshOrder() {
    refreshCounts();
    const view = app.querySelector(".order");
    if (!view) {
      refreshWa();
      return;
    }
    const o = s.order;
    const status = o ? o.status : "choosing";
    view.querySelector(".status").textContent =
      status === "paid"
        ? T.statusPaid
        : status === "submitted"
          ? T.statusSubmitted
          : T.statusChoosing;
    const lines = view.querySelector(".lines");
    lines.textContent = "";
    ((o && o.lines) || []).forEach(function (l) {
      lines.appendChild(
        el("div", { class: "lrow" }, [
          el("span", {}, l.text),
          el("span", {}, l.amount),
        ]),
      );
    });
    view.querySelector(".totalrow .amount").textContent = o
      ? o.totalText || ""
      : "";
    view.querySelectorAll("[data-qty]").forEach(function (q) {
      const parts = q.getAttribute("data-qty").split(":");
      q.textContent = String(qtyOf(Number(parts[0]), Number(parts[1])));
    });
    const paid = status === "paid";
    view.querySelectorAll(".step button").forEach(function (b) {
      b.disabled = paid || b.hasAttribute("data-retired");
    });
    const done = view.querySelector("button.primary");
    if (status === "submitted" || paid) {
      done.textContent = T.sent;
      done.disabled = true;
    } else {
      done.textContent = T.done;
      done.disabled = !o || !o.loves;
    }
    refreshWa();
  }

  // --- The viewer ---

  function closeViewer(redraw) {
    const old = document.querySelector(".view");
    if (old) old.remove();
    const was = s.open !== null;
    s.open = null;
    if (redraw && was && s.tab === "loved") draw();
  }

  function clipBox(id) {
    const box = el("div", { class: "wait" }, T.preparing);
    box.style.backgroundImage = 'url("' + base + "/p/" + id + '.jpg")';
    let answers503 = 0;
    async function probe() {
      if (!box.isConnected) return;
      let r;
      try {
        r = await fetch(base + "/v/" + id + ".mp4", {
          method: "HEAD",
          cache: "no-store",
        });
      } catch (e) {
        setTimeout(probe, 3000);
        return;
      }
      if (!box.isConnected) return;
      if (r.status === 503) {
        if (++answers503 < 200) setTimeout(probe, 3000);
        return;
      }
      if (!r.ok) return;
      const video = el("video", {
        controls: "",
        playsinline: "",
        preload: "metadata",
        controlslist: "nodownload",
        disablepictureinpicture: "",
      });
      video.poster = base + "/p/" + id + ".jpg";
      video.src = base + "/v/" + id + ".mp4";
      noMenu(video);
      box.replaceWith(video);
    }
    setTimeout(probe, 0);
    return box;
  }

  function navButton(label, text, action) {
    const b = el(
      "button",
      { type: "button", class: "nav", "aria-label": label },
      text,
    );
    b.addEventListener("click", action);
    return b;
  }

  function openViewer(position) {
    const list = visible();
    if (!list.length) {
      closeViewer(true);
      return;
    }
    const pos = ((position % list.length) + list.length) % list.length;
    const old = document.querySelector(".view");
    if (old) old.remove();
    s.open = pos;
    const id = list[pos];
    let shown;
    if (s.videos.has(id)) {
      shown = clipBox(id);
    } else {
      shown = el("img", { alt: "", draggable: "false" });
      shown.src = base + "/p/" + id + ".jpg";
      noMenu(shown);
    }
    const view = el(
      "div",
      { class: "view", role: "dialog", "aria-modal": "true" },
      [
        el("div", { class: "top" }, [
          el("span", { class: "count" }, pos + 1 + " / " + list.length),
          navButton(T.close, "✕", () => closeViewer(true)),
        ]),
        el("div", { class: "stage" }, [shown]),
        el("div", { class: "bottom" }, [
          navButton(T.previous, "‹", () => openViewer(pos - 1)),
          heart(id, true),
          navButton(T.next, "›", () => openViewer(pos + 1)),
        ]),
      ],
    );
    let startX = null;
    view.addEventListener(
      "touchstart",
      function (e) {
        startX = e.changedTouches[0].clientX;
      },
      { passive: true },
    );
    view.addEventListener("touchend", function (e) {
      if (startX === null) return;
      const dx = e.changedTouches[0].clientX - startX;
      startX = null;
      if (dx < -50) openViewer(pos + 1);
      else if (dx > 50) openViewer(pos - 1);
    });
    document.body.appendChild(view);
    if (list.length > 1) {
      const next = new Image();
      next.src = base + "/p/" + list[(pos + 1) % list.length] + ".jpg";
    }
  }

  document.addEventListener("keydown", function (e) {
    if (s.open === null) return;
    if (e.key === "Escape") closeViewer(true);
    else if (e.key === "ArrowRight") openViewer(s.open + 1);
    else if (e.key === "ArrowLeft") openViewer(s.open - 1);
  });

  if (s.name) load();
  else ask();
})();
