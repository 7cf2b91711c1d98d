// The phone's side of the remote control. The site words everything: this
// script only shows the view it is sent and posts the tapped command back.
// Texts go in through textContent and attributes only.
(function () {
  "use strict";
  var base = location.pathname.replace(/\/+$/, "");

  function post(address, headers) {
    return fetch(address, {
      method: "POST",
      cache: "no-store",
      credentials: "same-origin",
      headers: headers || {},
    });
  }

  function unlockPage(form) {
    var field = document.getElementById("pin");
    var error = document.getElementById("pin-error");
    var button = form.querySelector("button");
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var pin = field.value.replace(/[^0-9]/g, "");
      field.value = pin;
      if (!pin) {
        field.focus();
        return;
      }
      button.disabled = true;
      post(base + "/unlock", { "X-Movra-Pin": pin })
        .then(function (response) {
          if (response.ok || response.status === 404) {
            location.reload();
            return;
          }
          return response.json().then(function (body) {
            error.textContent =
              body && typeof body.error === "string" ? body.error : "";
            error.hidden = !error.textContent;
            field.value = "";
            field.focus();
          });
        })
        .catch(function () {
          error.textContent = form.getAttribute("data-offline") || "";
          error.hidden = false;
        })
        .then(function () {
          button.disabled = false;
        });
    });
  }

  function remotePage() {
    var card = document.getElementById("status");
    var headline = document.getElementById("headline");
    var detail = document.getElementById("detail");
    var note = document.getElementById("note");
    var figure = document.getElementById("picture");
    var image = figure.querySelector("img");
    var caption = figure.querySelector("figcaption");
    var choices = document.getElementById("choices");
    var chips = choices.querySelector(".chips");
    var actions = document.getElementById("actions");
    var offline = document.getElementById("offline");
    var sending = false;
    var failures = 0;
    var timer = null;
    var shownPicture = null;

    function setText(element, text) {
      var has = typeof text === "string" && text.length > 0;
      element.textContent = has ? text : "";
      element.hidden = !has;
    }

    function show(view) {
      card.className = "card " + view.tone;
      headline.textContent = view.headline;
      setText(detail, view.detail);
      setText(note, view.note);
      if (typeof view.picture === "string") {
        var source = base + "/" + view.picture;
        if (source !== shownPicture) {
          image.setAttribute("src", source);
          shownPicture = source;
        }
        caption.textContent = view.caption || "";
        figure.hidden = false;
      } else {
        figure.hidden = true;
      }
      chips.textContent = "";
      (view.choices || []).forEach(function (choice) {
        var chip = document.createElement("button");
        chip.type = "button";
        chip.textContent = choice.name;
        chip.setAttribute("aria-pressed", choice.chosen ? "true" : "false");
        chip.addEventListener("click", function () {
          send("choose", "template=" + encodeURIComponent(choice.id));
        });
        chips.appendChild(chip);
      });
      choices.hidden = (view.choices || []).length < 2;
      actions.textContent = "";
      (view.actions || []).forEach(function (action) {
        var button = document.createElement("button");
        button.type = "button";
        button.textContent = action.label;
        if (action.primary) button.className = "primary";
        button.disabled = sending;
        button.addEventListener("click", function () {
          send(
            action.action,
            typeof action.shot === "number" ? "shot=" + action.shot : null,
          );
        });
        actions.appendChild(button);
      });
    }

    function setButtons(disabled) {
      var all = document.querySelectorAll("#actions button, #choices button");
      for (var i = 0; i < all.length; i++) all[i].disabled = disabled;
    }

    function schedule() {
      clearTimeout(timer);
      timer = setTimeout(poll, document.hidden ? 3000 : 700);
    }

    function answered(response) {
      if (response.status === 404 || response.status === 401) {
        location.reload();
        return null;
      }
      failures = 0;
      offline.hidden = true;
      return response.ok ? response.json() : null;
    }

    function failed() {
      failures += 1;
      if (failures >= 3) offline.hidden = false;
    }

    function poll() {
      clearTimeout(timer);
      fetch(base + "/state", { cache: "no-store", credentials: "same-origin" })
        .then(answered)
        .then(function (view) {
          if (view && !sending) show(view);
        })
        .catch(failed)
        .then(schedule);
    }

    function send(action, query) {
      if (sending) return;
      sending = true;
      setButtons(true);
      if (navigator.vibrate) navigator.vibrate(15);
      post(base + "/do/" + action + (query ? "?" + query : ""))
        .then(answered)
        .then(function (view) {
          sending = false;
          if (view) show(view);
        })
        .catch(function () {
          sending = false;
          failed();
        })
        .then(function () {
          setButtons(false);
          poll();
        });
    }

    document.addEventListener("visibilitychange", function () {
      if (!document.hidden) poll();
    });
    poll();
  }

  var form = document.getElementById("unlock");
  if (form) unlockPage(form);
  else if (document.getElementById("status")) remotePage();
})();
