import { describe, expect, it } from "vitest";

import { followsEnd, gameLogText, isStderr } from "../../src/launcher/home/gameLogRules";
import { codeDigits, needsCode } from "../../src/launcher/loginRules";

describe("the one-time code input", () => {
  it.each([
    ["123456", "123456"],
    ["12a-3 4", "1234"],
    ["  9 8-7 ", "987"],
    ["12345678", "123456"],
    ["abc", ""],
    ["１２３", ""],
  ])("%j keeps %j", (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });

  it.each([
    ["Login failed (401): 2FA code required", true],
    ["2FA code required", true],
    ["Login failed (401): 2fa code required", false],
    ["Login failed (401): 2FA CODE REQUIRED", false],
    ["Login failed (401): Invalid credentials", false],
    [{ message: "2FA code required" }, true],
    [undefined, false],
  ])("%j asks for the code: %j", (failure, expected) => {
    expect(needsCode(failure)).toBe(expected);
  });
});

describe("the game console", () => {
  it("copies every line with its stream, without a final line break", () => {
    expect(
      gameLogText([
        { stream: "stdout", line: "hello" },
        { stream: "stderr", line: "<b>bad</b>" },
        { stream: "other", line: "" },
      ]),
    ).toBe("[stdout] hello\n[stderr] <b>bad</b>\n[other] ");
    expect(gameLogText([])).toBe("");
  });

  it.each([
    ["stderr", true],
    ["stdout", false],
    ["STDERR", false],
    ["", false],
  ])("stream %j is standard error: %j", (stream, expected) => {
    expect(isStderr({ stream, line: "x" })).toBe(expected);
  });

  it.each([
    [1000, 600, 400, true],
    [1000, 561, 400, true],
    [1000, 560, 400, false],
    [1000, 0, 400, false],
    [300, 0, 400, true],
  ])("height %d, top %d, visible %d follows: %j", (height, top, visible, expected) => {
    expect(followsEnd(height, top, visible)).toBe(expected);
  });
});
