import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { FloatingInput } from "../../src/components/FloatingInput";
import { ProgressBar } from "../../src/launcher/home/ProgressBar";

const byTestId = (html: string, id: string): string | null => {
  const match = new RegExp(`data-testid="${id}"[^>]*>([^<]*)<`).exec(html);
  return match ? match[1] : null;
};

describe("ProgressBar", () => {
  it.each([
    // [props, percent shown, bytes, speed]
    [{ value: 42.6, downloadedBytes: 1536, totalBytes: 3 * 1024 * 1024, speed: 2048 }, "43%", "1.5 KB / 3.0 MB", "2.0 KB/s"],
    [{ value: null, downloadedBytes: 0, totalBytes: 0, speed: 0 }, "0%", "", ""],
    [{ value: 140, downloadedBytes: 10, totalBytes: 0 }, "100%", null, null],
    [{ value: -3, downloadedBytes: 5, totalBytes: 9 }, "0%", "5 B / 9 B", ""],
    [{ value: 50 }, "50%", null, null],
  ] as const)("%j shows %s, bytes %j, speed %j", (props, percent, bytes, speed) => {
    const html = renderToStaticMarkup(<ProgressBar label="2 / 5" {...props} />);
    expect(byTestId(html, "progress-label")).toBe("2 / 5");
    expect(byTestId(html, "progress-percent")).toBe(percent);
    expect(byTestId(html, "progress-bytes")).toBe(bytes);
    expect(byTestId(html, "progress-speed")).toBe(speed);
  });
});

describe("FloatingInput", () => {
  it("rests its label inside while empty and floats it while it holds a value", () => {
    const empty = renderToStaticMarkup(<FloatingInput id="username" label="Логін" value="" onChange={() => undefined} />);
    expect(empty).toContain('for="username"');
    expect(empty).toMatch(/class="[^"]*top-4 text-\[10px\] text-muted-foreground/);
    const filled = renderToStaticMarkup(<FloatingInput id="username" label="Логін" value="Ann" onChange={() => undefined} />);
    expect(filled).toMatch(/class="[^"]*top-2 text-\[9px\] font-medium text-primary/);
    expect(filled).toMatch(/<input[^>]*class="[^"]*diagonal-cut[^"]*pt-6 pb-3/);
  });

  it("passes input attributes on and shows its error below", () => {
    const html = renderToStaticMarkup(
      <FloatingInput id="totp" type="text" autoComplete="one-time-code" required error="Bad <code>" value="1" onChange={() => undefined} />,
    );
    expect(html).toMatch(/<input[^>]*autoComplete="one-time-code"|<input[^>]*autocomplete="one-time-code"/);
    expect(html).toContain("required");
    expect(html).toContain('aria-invalid="true"');
    expect(html).toContain("border-red-500/50");
    expect(html).toContain("py-3.5");
    expect(html).toContain("Bad &lt;code&gt;</p>");
  });
});
