// Steps the posts window tests share: a listed post's editor opened from the
// posts view, and the editor closed back to the grid.
import { Keys } from "./webdriver.mjs";

export async function openPostEditor(driver, id) {
  await driver.waitFor("the post listed", `return !!document.querySelector('#post-list .post-row[data-id="${id}"]')`);
  await driver.click(`#post-list .post-row[data-id="${id}"]`);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the editor", "return !!document.querySelector('#post-editor #post-page')");
}

export async function closePostEditor(driver) {
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "the list",
    "return !!document.querySelector('#posts-view') && !document.querySelector('#post-editor')",
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
}
