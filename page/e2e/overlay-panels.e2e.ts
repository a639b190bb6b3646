// The overlay's panels read well over each other and at their default size,
// in both languages: the panel in front hides the text of the one behind it,
// and no label of the cases panel is cut.
import { PNG } from "pngjs";
import { describe, expect, it } from "vitest";

import { usePageHarness, type PageApp } from "./support/harness.ts";
import { keepShot, settleMotion } from "./support/launcher.ts";
import { LOADED_MACHINE_TIMEOUT_MS, overlayScripts, signal } from "./support/overlay.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();

type Box = { x: number; y: number; width: number; height: number };

// Both panels open, the cases panel at its default size over the friends
// panel's list.
async function openBoth(locale: "uk" | "ru"): Promise<PageApp> {
  const app = await harness.open({
    label: "overlay",
    viewport: { width: 1280, height: 720 },
    storage: { locale, "vorn-overlay-cases-pos": '{"x":200,"y":40}' },
    commands: overlayScripts(),
  });
  await signal(app.page, true);
  await app.page.getByTestId("overlay-friends-list").getByText("Bohdan").first().waitFor();
  await app.page.getByTestId("overlay-dock-cases").click();
  await app.page.getByTestId("case-detail").waitFor();
  await settleMotion(app.page);
  return app;
}

// Where the cases panel's content lies over the friends panel's list.
async function overlap(app: PageApp): Promise<Box> {
  const list = (await app.page.getByTestId("overlay-friends-list").boundingBox())!;
  const front = (await app.page.getByTestId("overlay-panel-cases").boundingBox())!;
  const x = Math.max(list.x, front.x) + 8;
  const y = Math.max(list.y, front.y + 90);
  const right = Math.min(list.x + list.width, front.x + front.width) - 8;
  const bottom = Math.min(list.y + list.height, front.y + front.height) - 8;
  return { x, y, width: right - x, height: bottom - y };
}

describe("overlay panels over each other", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  it.each(["uk", "ru"] as const)("%s: the cases panel hides the friends panel's text behind it", async (locale) => {
    const app = await openBoth(locale);
    await keepShot(app, `overlay-panels-over-each-other-${locale}`);
    const clip = await overlap(app);
    expect(clip.width).toBeGreaterThan(60);
    expect(clip.height).toBeGreaterThan(60);
    const withFriends = PNG.sync.read(await app.page.screenshot({ clip }));
    // The same place with nothing behind the cases panel.
    await app.page.getByTestId("overlay-dock-friends").click();
    await app.page.getByTestId("overlay-panel-friends").waitFor({ state: "detached" });
    await settleMotion(app.page);
    const alone = PNG.sync.read(await app.page.screenshot({ clip }));
    let shows = 0;
    for (let i = 0; i < alone.data.length; i += 4) {
      const step = Math.max(...[0, 1, 2].map((c) => Math.abs(alone.data[i + c] - withFriends.data[i + c])));
      if (step > 6) shows += 1;
    }
    expect(shows, "pixels of the front panel that the friends panel behind it changes").toBe(0);
  });

  it.each(["uk", "ru"] as const)("%s: every label of the cases panel fits at the default size", async (locale) => {
    const app = await openBoth(locale);
    const texts = TEXT_TABLES[locale];
    const panel = app.page.getByTestId("overlay-panel-cases");
    expect(await panel.evaluate((element) => [element.clientWidth + 2, element.clientHeight + 2])).toEqual([830, 610]);
    const labels = await panel.getByTestId("stat-tile-label").allInnerTexts();
    expect(labels).toEqual(
      [texts["overlay.cases_balance"], texts["overlay.cases_count"], texts["overlay.cases_balance"], texts["overlay.cases_rewards"], texts["overlay.cases_recent"]].map(
        (label) => label.toUpperCase(),
      ),
    );
    // Nothing is cut or runs over its box: every text element holds its text.
    const cut = await panel.evaluate((root) =>
      [...root.querySelectorAll<HTMLElement>("[data-testid=stat-tile] *, .panel-caption, button, h2, h3")]
        .filter((element) => element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflow !== "visible")
        .map((element) => element.innerText),
    );
    expect(cut).toEqual([]);
  });
});
