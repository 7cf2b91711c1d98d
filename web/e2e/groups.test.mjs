// End to end in the real program, on a shoot with bursts of similar photos:
// the grid's stacks collapsed and expanded, a burst culled in the compare
// view from the keyboard with "keep the best, reject the rest" and its undo,
// an auto-cull planned, applied and undone in one step, and the same screens
// in Indonesian. Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makeShoot } from "./fixtures-groups.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "groups");
const BURSTS = 3;
const FRAMES = 4;
const SINGLES = 3;
const PHOTOS = BURSTS * FRAMES + SINGLES;

let home;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

// A command of the back end, as the page calls it.
const call = (command, args) => driver.invoke(command, args);

async function ok(command, args) {
  const r = await call(command, args);
  assert.ok(!r.error, `${command}: ${r.error}`);
  return r.ok;
}

// A field's text replaced, as typing over a selected value does.
async function fill(css, text) {
  await driver.script(
    "const el = document.querySelector(arguments[0]); el.focus(); el.select(); el.value = ''; el.dispatchEvent(new Event('input', {bubbles: true}))",
    css,
  );
  await driver.type(css, text);
}
const projectId = () => driver.script("return window.__projectId");

// Every photo's decision in the catalog, by id.
async function decisions() {
  const ids = await ok("query_photo_ids", {
    projectId: await projectId(),
    query: { section: "all", sort: "captureTime", descending: false, filter: {} },
  });
  const cards = await ok("get_photo_cards", { ids });
  return Object.fromEntries(cards.map((c) => [c.id, c.decision]));
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-groups-"));
  makeShoot(join(home, "Pictures", "Regatta"), { bursts: BURSTS, frames: FRAMES, singles: SINGLES });
  driver = await startProgram(home, { log: (line) => log.push(line) });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the shoot's bursts become groups once processing ends", async () => {
  await driver.type("#folder-path", join(home, "Pictures", "Regatta"));
  await driver.waitFor("the button enabled", "return !document.querySelector('#create-from-folder').disabled");
  await driver.click("#create-from-folder");
  await driver.waitFor("the library", "return !!document.querySelector('.library')");
  const projects = await ok("list_projects");
  assert.equal(projects.length, 1);
  await driver.script("window.__projectId = arguments[0]", projects[0].id);
  await driver
    .waitFor(
      "processing to end with the groups found",
      `const idle = document.querySelector('#progress')?.dataset.running === '0';
       const imgs = [...document.querySelectorAll('.cell .thumb img')];
       // Frames this alike are grouped as bursts or as duplicates.
       const grouped = ['groups', 'duplicates'].map(s => +(document.querySelector('[data-section=' + s + '] .count')?.textContent ?? 0));
       return idle && imgs.length === ${PHOTOS} && imgs.every(i => i.complete && i.naturalWidth > 0) && grouped[0] + grouped[1] === ${BURSTS * FRAMES};`,
      { timeout: 60_000 },
    )
    .catch(async (error) => {
      await shot("01-grid-timeout");
      const groups = await call("list_groups", { projectId: await projectId(), filter: "all" });
      throw new Error(`${error.message}: ${JSON.stringify(groups).slice(0, 600)}`);
    });
  const groups = await ok("list_groups", { projectId: await projectId(), filter: "all" });
  assert.equal(groups.length, BURSTS);
  for (const g of groups) {
    assert.equal(g.size, FRAMES);
    assert.ok(
      g.members.every((m) => typeof m.reason === "string" && m.reason.length > 0),
      "every rank has its reason",
    );
  }
  await shot("01-grid");
});

test("stacks fold each burst into its best photo and open with a click or a key", async () => {
  await driver.click("#stacks-toggle");
  await driver.waitFor("one cell a burst", `return document.querySelectorAll('.cell').length === ${BURSTS + SINGLES}`);
  const badges = await driver.script(
    "return [...document.querySelectorAll('.cell .stack-badge')].map(b => +b.textContent.trim())",
  );
  assert.deepEqual(badges, Array(BURSTS).fill(FRAMES));
  // The stack's top photo is its group's best.
  const groups = await ok("list_groups", { projectId: await projectId(), filter: "all" });
  const tops = await driver.script(
    "return [...document.querySelectorAll('.cell')].filter(c => c.querySelector('.stack-badge')).map(c => +c.dataset.id)",
  );
  assert.deepEqual(tops.sort(), groups.map((g) => g.bestPhotoId).sort());
  await shot("02-stacks");

  await driver.click(".cell .stack-badge");
  await driver.waitFor(
    "the first stack open",
    `return document.querySelectorAll('.cell').length === ${BURSTS + SINGLES + FRAMES - 1}`,
  );
  await shot("03-stack-open");
  // S on a photo of the open stack folds it again.
  const open = await driver.script(
    "return document.querySelector('.cell .stack-badge.open').closest('.cell').dataset.index",
  );
  await driver.click(`.cell[data-index="${open}"] .name`);
  await driver.keys("s");
  await driver.waitFor("folded again", `return document.querySelectorAll('.cell').length === ${BURSTS + SINGLES}`);
  await driver.keys("s");
  await driver.waitFor(
    "opened by the key",
    `return document.querySelectorAll('.cell').length === ${BURSTS + SINGLES + FRAMES - 1}`,
  );
  await driver.keys([Keys.Shift, "S"]);
  await driver.waitFor("every photo again", `return document.querySelectorAll('.cell').length === ${PHOTOS}`);
});

test("a burst culled in the compare view from the keyboard, and undone", async () => {
  const before = await decisions();
  const groups = await ok("list_groups", { projectId: await projectId(), filter: "all" });
  const group = groups.sort((a, b) => a.label - b.label)[0];
  const index = await driver.script(
    `return document.querySelector('.cell[data-id="${group.members[1].photoId}"]').dataset.index`,
  );
  await driver.click(`.cell[data-index="${index}"] .name`);
  await driver.keys("g");
  await driver.waitFor(
    "the compare view of the group",
    `return document.querySelector('#compare')?.dataset.count === '4'`,
  );
  await driver.waitFor(
    "four photos drawn",
    "const imgs = [...document.querySelectorAll('.compare-pane img')]; return imgs.length === 4 && imgs.every(i => i.complete && i.naturalWidth > 0)",
  );
  const panes = () =>
    driver.script(
      "return [...document.querySelectorAll('.compare-pane')].map(p => ({id: +p.dataset.id, best: p.dataset.best === '1', decision: p.dataset.decision, focused: p.classList.contains('focused'), reason: p.querySelector('.compare-reason').textContent}))",
    );
  const first = await panes();
  assert.equal(first[0].best, true, "the best comes first");
  assert.ok(
    first.every((p) => p.reason.length > 0),
    "each photo says why it ranks where it does",
  );
  // Zoom and pan are the same in every pane.
  await driver.keys("z");
  const transforms = await driver.script(
    "return [...document.querySelectorAll('.compare-pane img')].map(i => i.style.transform)",
  );
  assert.equal(new Set(transforms).size, 1);
  assert.match(transforms[0], /scale\(3\)/);
  await shot("04-compare-zoomed");
  await driver.keys("z");

  // The photographer prefers the second photo: it becomes the best, then the rest are rejected.
  await driver.keys(Keys.Right, "b");
  const chosen = first[1].id;
  await driver.waitFor(
    "the chosen best",
    `return document.querySelector('.compare-pane[data-id="${chosen}"]')?.dataset.best === '1'`,
  );
  const regrouped = await ok("get_group", { groupId: group.id });
  assert.equal(regrouped.userBestPhotoId, chosen);
  await driver.keys("k");
  await driver.waitFor(
    "the best picked, the rest rejected",
    `return [...document.querySelectorAll('.compare-pane')].every(p => p.dataset.decision === (p.dataset.id === '${chosen}' ? 'pick' : 'reject'))`,
  );
  const culled = await decisions();
  for (const m of group.members) assert.equal(culled[m.photoId], m.photoId === chosen ? "pick" : "reject");
  await shot("05-compare-kept-best");

  // A mark from the keyboard lands on the photo under focus only.
  await driver.keys(Keys.Right, "p");
  const focusedId = first[2].id;
  await driver.waitFor(
    "the focused photo picked",
    `return document.querySelector('.compare-pane[data-id="${focusedId}"]').dataset.decision === 'pick'`,
  );
  // Two undos: the pick, then the whole group action.
  await driver.keys([Keys.Control, "z"]);
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "every mark back",
    "return [...document.querySelectorAll('.compare-pane')].every(p => p.dataset.decision === 'unset')",
  );
  assert.deepEqual(await decisions(), before);
  // The action had marked the group reviewed; its undo took that back too.
  for (let tries = 0; (await ok("get_group", { groupId: group.id })).reviewed; tries++) {
    assert.ok(tries < 30, "the group is still marked reviewed");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // A photo taken out of the group (Shift+R) comes back with one undo.
  await driver.keys([Keys.Shift, "R"]);
  await driver.waitFor("three photos left", "return document.querySelector('#compare')?.dataset.count === '3'");
  assert.equal((await ok("get_group", { groupId: group.id })).size, FRAMES - 1);
  // The grid's own Shift+R (rename the moment) stays out of it.
  assert.equal(
    await driver.script("return [...document.querySelectorAll('.toast')].some(t => /moment/i.test(t.textContent))"),
    false,
  );
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "the photo back, and said",
    `return document.querySelector('#compare')?.dataset.count === '4'
       && [...document.querySelectorAll('.toast')].some(t => / is back in its group/.test(t.textContent))`,
  );
  const back = await ok("get_group", { groupId: group.id });
  assert.equal(back.size, FRAMES);
  assert.deepEqual(
    back.members.map((m) => m.photoId),
    regrouped.members.map((m) => m.photoId),
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid again", "return !document.querySelector('#compare')");

  // The menu's Compare Selected: any two photos chosen in the grid, side by side.
  await driver.click('.cell[data-index="4"] .name');
  await driver.keys([Keys.Shift, Keys.Right]);
  await driver.waitFor("two photos selected", "return document.querySelectorAll('.cell.selected').length === 2");
  await driver.script("window.__bfxEvent('menu', 'compare')");
  await driver.waitFor("two photos compared", "return document.querySelector('#compare')?.dataset.count === '2'");
  await shot("05b-compare-selected");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid again", "return !document.querySelector('#compare')");
});

test("an auto-cull shows its plan first, applies it, and one undo puts every mark back", async () => {
  const before = await decisions();
  await driver.keys([Keys.Shift, "A"]);
  await driver.waitFor("the rules", "return !!document.querySelector('#autocull [data-rule=groupTopN]')");
  // A rule out of its range is refused before anything is asked.
  await fill("#autocull [data-rule=groupTopN]", "11");
  await driver.waitFor(
    "the error in plain words",
    "return /1 to 10/.test(document.querySelector('#autocull .form-error')?.textContent ?? '')",
  );
  assert.equal(await driver.script("return document.querySelector('#autocull-plan-button').disabled"), true);
  await fill("#autocull [data-rule=groupTopN]", "1");
  // Scores of generated landscapes are modest: the rules meet them.
  for (const [rule, value] of [
    ["groupMinScore", "0"],
    ["singlePickMin", "1"],
    ["singleRejectMax", "0"],
  ]) {
    await fill(`#autocull [data-rule=${rule}]`, value);
  }
  await driver.click("#autocull-plan-button");
  await driver.waitFor("the plan", "return !!document.querySelector('#autocull-plan')").catch(async (error) => {
    await shot("06-autocull-timeout");
    const text = await driver.script("return document.querySelector('#autocull')?.textContent");
    throw new Error(`${error.message}: ${text}`);
  });
  const shown = await driver.script(
    "const p = document.querySelector('#autocull-plan'); return {picks: +p.dataset.picks, rejects: +p.dataset.rejects, rows: [...p.querySelectorAll('.plan-photos li')].map(li => li.textContent)}",
  );
  // Nothing changed yet, and the plan is the back end's for these rules.
  assert.deepEqual(await decisions(), before);
  const rules = {
    onlyUnrated: true,
    skipReviewedGroups: true,
    rejectGroupOthers: true,
    rejectTechnical: true,
    minPicksPerMoment: 0,
    tasteWeight: 0,
    minPicksPerVip: 0,
    groupTopN: 1,
    groupMinScore: 0,
    singlePickMin: 1,
    singleRejectMax: 0,
  };
  const plan = await ok("plan_auto_cull", { projectId: await projectId(), scope: { type: "project" }, rules });
  assert.equal(shown.picks, plan.pick.length);
  assert.equal(shown.rejects, plan.reject.length);
  // Each burst keeps one photo: at least its other frames are rejected.
  assert.ok(plan.reject.length >= BURSTS * (FRAMES - 1), JSON.stringify(plan.reasons));
  assert.ok(plan.pick.length >= 1);
  assert.equal(shown.rows.length, plan.pick.length + plan.reject.length);
  assert.ok(
    shown.rows.every((r) => r.length > 20),
    "every photo with its reason",
  );
  await shot("06-autocull-plan");
  await driver.click("#autocull-apply");
  await driver.waitFor("the dialog closed", "return !document.querySelector('#autocull')");
  const after = await decisions();
  assert.deepEqual(
    Object.keys(after)
      .filter((id) => after[id] === "pick")
      .sort(),
    plan.pick.map(String).sort(),
  );
  assert.deepEqual(
    Object.keys(after)
      .filter((id) => after[id] === "reject")
      .sort(),
    plan.reject.map(String).sort(),
  );
  await driver.waitFor(
    "the reasons on the cards",
    `return document.querySelectorAll(".cell .auto-reason").length === ${plan.pick.length + plan.reject.length}`,
  );
  const reason = await driver.script("return document.querySelector('.cell .auto-reason').title");
  assert.ok(reason.length > 10, reason);
  await shot("07-autocull-applied");
  await driver.click(".cell .name");
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor("the marks back", "return document.querySelectorAll('.cell .auto-reason').length === 0");
  assert.deepEqual(await decisions(), before, "one undo restores every mark");

  // From the keyboard this time, with the same rules: Enter shows the plan, Enter applies it.
  await driver.keys([Keys.Shift, "A"]);
  await driver.waitFor("the dialog", "return !!document.querySelector('#autocull-plan-button')");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the plan", "return !!document.querySelector('#autocull-apply')");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#autocull')");
  const marked = plan.pick.length + plan.reject.length;
  await driver.waitFor("the reasons", `return document.querySelectorAll(".cell .auto-reason").length === ${marked}`);

  // The reasons outlast the window: the program started again shows them on the same cards.
  const reasons = () =>
    driver.script(
      "return Object.fromEntries([...document.querySelectorAll('.cell')].filter(c => c.querySelector('.auto-reason')).map(c => [c.dataset.id, c.querySelector('.auto-reason').title]))",
    );
  const shownBefore = await reasons();
  const id = await projectId();
  await driver.quit();
  driver = await startProgram(home, { log: (line) => log.push(line), screen: ".library" });
  await driver.script("window.__projectId = arguments[0]", id);
  await driver.waitFor(
    "the reasons after the restart",
    `return document.querySelectorAll(".cell .auto-reason").length === ${marked}`,
  );
  assert.deepEqual(await reasons(), shownBefore);
  await shot("07b-reasons-after-restart");
});

test("in Indonesian the stacks, the compare view and the auto-cull speak it", async () => {
  await driver.switchLanguage("id");
  assert.equal(await driver.script("return document.querySelector('#stacks-toggle').textContent.trim()"), "Tumpukan");
  await driver.click("#stacks-toggle");
  await driver.waitFor("stacks", `return document.querySelectorAll('.cell').length === ${BURSTS + SINGLES}`);
  await shot("08-stacks-id");
  await driver.click(".cell .stack-badge");
  await driver.waitFor("a stack open", `return document.querySelectorAll('.cell').length > ${BURSTS + SINGLES}`);
  const open = await driver.script(
    "return document.querySelector('.cell .stack-badge.open').closest('.cell').dataset.index",
  );
  await driver.click(`.cell[data-index="${open}"] .name`);
  await driver.keys("g");
  await driver.waitFor("the compare view", "return !!document.querySelector('#compare')");
  const action = await driver.script("return document.querySelector('[data-action=keepBest]').textContent");
  assert.equal(action, "Simpan yang terbaik, Reject sisanya");
  // The kept auto-cull reasons come in the new language too.
  const said = await driver.script("return [...document.querySelectorAll('.cell .auto-reason')].map(r => r.title)");
  assert.ok(
    said.length > 0 && said.some((r) => /grup/.test(r)) && said.every((r) => !/group|score|Severe/.test(r)),
    said.join(" / "),
  );
  await shot("09-compare-id");
  await driver.keys(Keys.Escape);
  await driver.click("#autocull-button");
  await driver.waitFor("the rules", "return !!document.querySelector('#autocull')");
  await driver.click("#autocull-plan-button");
  await driver.waitFor("the plan", "return !!document.querySelector('#autocull-plan')");
  const text = await driver.script("return document.querySelector('#autocull').textContent");
  assert.match(text, /Tampilkan rencana|Terapkan/);
  assert.match(text, /tidak berubah/);
  await shot("10-autocull-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("closed", "return !document.querySelector('#autocull')");
});
