import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { ActionButton } from "../../src/components/ActionButton";
import { SkinHead } from "../../src/components/SkinHead";
import { I18nProvider, useI18n, type I18nValue } from "../../src/i18n";
import { DEFAULT_SKIN_URL, SITE_ORIGIN } from "../../src/lib/images";
import { MapStorage, RefusingStorage, installStorage, removeStorage } from "../support/fake-storage";

function parse(html: string): { tag: string; attrs: Record<string, string> } {
  const match = /^<(\w+)([^>]*)>/.exec(html);
  if (!match) throw new Error(`no element in ${html}`);
  const attrs: Record<string, string> = {};
  for (const [, name, value] of match[2].matchAll(/([\w-]+)="([^"]*)"/g)) attrs[name] = value;
  return { tag: match[1], attrs };
}

// The face inside the tooltip's anchor, which adds no box of its own.
const face = (html: string) => parse(html.replace(/^<span class="contents">/, ""));

describe("SkinHead", () => {
  it("draws exactly the face square of the texture at the given size", () => {
    const { attrs } = face(renderToStaticMarkup(<SkinHead skinUrl="/skins/a.png" username="Ann" size={36} rounded="rounded-lg" className="ring-1" />));
    expect(attrs["aria-label"]).toBe("Ann");
    expect(attrs.title).toBeUndefined();
    expect(attrs.class.split(" ")).toEqual(expect.arrayContaining(["rounded-lg", "ring-1", "border", "border-white/9"]));
    const style = attrs.style.replace(/&quot;/g, '"');
    expect(style).toContain("width:36px");
    expect(style).toContain("height:36px");
    expect(style).toContain(`background-image:url("${SITE_ORIGIN}/skins/a.png")`);
    expect(style).toContain("background-size:288px 288px");
    expect(style).toContain("background-position:-36px -36px");
    expect(style).toContain("background-repeat:no-repeat");
    expect(style).toContain("image-rendering:pixelated");
    expect(style).toContain("background-color:rgba(6, 182, 212, 0.12)");
  });

  it("uses the defaults and the default skin", () => {
    const { attrs } = face(renderToStaticMarkup(<SkinHead skinUrl={null} username="?" />));
    expect(attrs.class.split(" ")).toContain("rounded-xl");
    const style = attrs.style.replace(/&quot;/g, '"');
    expect(style).toContain("width:32px");
    expect(style).toContain(`url("${DEFAULT_SKIN_URL}")`);
    expect(style).toContain("background-position:-32px -32px");
  });
});

describe("ActionButton", () => {
  it.each([
    ["primary", "gradient-primary"],
    ["secondary", "border-white/10"],
    ["ghost", "text-muted-foreground"],
    ["danger", "bg-red-500/80"],
  ] as const)("the %s variant has its look over the base look", (variant, mark) => {
    const { tag, attrs } = parse(renderToStaticMarkup(<ActionButton variant={variant}>Go</ActionButton>));
    expect(tag).toBe("button");
    expect(attrs.class.split(" ")).toEqual(expect.arrayContaining(["diagonal-cut", "px-5", "py-2.5", mark]));
    expect(attrs).not.toHaveProperty("disabled");
  });

  it("is primary by default and passes button attributes on", () => {
    const html = renderToStaticMarkup(
      <ActionButton type="submit" className="w-full" aria-label="Sign in" data-id="x">
        Go
      </ActionButton>,
    );
    const { attrs } = parse(html);
    expect(attrs.class.split(" ")).toEqual(expect.arrayContaining(["gradient-primary", "w-full"]));
    expect(attrs.type).toBe("submit");
    expect(attrs["aria-label"]).toBe("Sign in");
    expect(attrs["data-id"]).toBe("x");
    expect(html).toContain(">Go</button>");
  });

  it.each([
    [{ disabled: true }, false],
    [{ loading: true }, true],
  ])("with %j it is disabled (spinner shown: %j)", (props, spinner) => {
    const html = renderToStaticMarkup(<ActionButton {...props}>Go</ActionButton>);
    expect(parse(html).attrs).toHaveProperty("disabled");
    expect(html.includes("animate-spin")).toBe(spinner);
  });
});

describe("I18nProvider", () => {
  let storage: MapStorage;
  beforeEach(() => {
    storage = new MapStorage();
    installStorage(storage);
  });
  afterEach(removeStorage);

  function captured(): I18nValue {
    let value: I18nValue | undefined;
    function Probe() {
      value = useI18n();
      return null;
    }
    renderToStaticMarkup(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    return value!;
  }

  it.each([
    [undefined, "uk"],
    ["ru", "ru"],
    ["uk", "uk"],
    ["en", "uk"],
    ["Ru", "uk"],
  ])("starts with the stored locale %j as %j", (stored, expected) => {
    if (stored !== undefined) storage.setItem("locale", stored);
    const value = captured();
    expect(value.locale).toBe(expected);
  });

  it("starts in Ukrainian when storage refuses", () => {
    installStorage(new RefusingStorage());
    expect(captured().locale).toBe("uk");
  });

  it("binds t and formatError to the current language", () => {
    storage.setItem("locale", "ru");
    const { t, formatError } = captured();
    expect(t("dashboard.hours", 5)).toBe("5 ч");
    expect(t("home.download_progress", 1, 2)).toBe("Загрузка файлов (1/2): {2}");
    expect(formatError("No game process running", "login.error")).toBe("Игра сейчас не запущена.");
  });

  it("stores the language chosen with setLocale, and survives storage that refuses", () => {
    captured().setLocale("ru");
    expect(storage.getItem("locale")).toBe("ru");
    installStorage(new RefusingStorage());
    expect(() => captured().setLocale("uk")).not.toThrow();
  });

  it("refuses useI18n outside the provider", () => {
    function Orphan() {
      useI18n();
      return null;
    }
    expect(() => renderToStaticMarkup(<Orphan />)).toThrow("useI18n must be used within I18nProvider");
  });
});
