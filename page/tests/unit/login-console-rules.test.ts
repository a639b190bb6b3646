import { describe, expect, it } from "vitest";

import {
  GAME_LOG_LIMIT,
  GameLogInbox,
  appendLines,
  rowsInView,
  followsEnd,
  gameLogText,
  isStderr,
} from "../../src/launcher/home/gameLogRules";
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

  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

  it.each([
    [range(1, 3), range(4, 5), range(1, 5)],
    [range(1, 2000), range(2001, 2002), range(2, 2002)],
    [range(1, 2001), [], range(1, 2001)],
    [range(1, 10), range(11, 3000), range(1000, 3000)],
  ])("appends a frame's lines keeping the newest 2001 (%#)", (lines, incoming, expected) => {
    expect(appendLines(lines, incoming)).toEqual(expected);
  });

  it("hands over the lines of a frame at once, the newest 2001, and nothing once closed", () => {
    const frames: (() => void)[] = [];
    const delivered: number[][] = [];
    const inbox = new GameLogInbox<number>(
      (lines) => delivered.push(lines),
      (callback) => frames.push(callback),
      () => frames.splice(0),
    );
    for (const n of range(1, 10_000)) inbox.add(n);
    expect(frames).toHaveLength(1);
    expect(delivered).toHaveLength(0);
    frames.shift()!();
    expect(delivered).toEqual([range(10_000 - GAME_LOG_LIMIT + 1, 10_000)]);

    inbox.add(1);
    inbox.add(2);
    expect(inbox.take()).toEqual([1, 2]);
    frames.shift()!();
    expect(delivered).toHaveLength(1);

    inbox.add(3);
    inbox.close();
    expect(frames).toHaveLength(0);
    expect(inbox.take()).toEqual([]);
  });

  it("holds the lines without a frame while held, the newest 2001, and hands them over once let go", () => {
    const frames: (() => void)[] = [];
    const delivered: number[][] = [];
    const inbox = new GameLogInbox<number>(
      (lines) => delivered.push(lines),
      (callback) => frames.push(callback),
      () => frames.splice(0),
    );
    inbox.add(1);
    inbox.hold(true);
    expect(frames).toHaveLength(0);
    for (const n of range(2, 5000)) inbox.add(n);
    expect(frames).toHaveLength(0);
    expect(delivered).toHaveLength(0);

    inbox.hold(false);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(delivered).toEqual([range(5000 - GAME_LOG_LIMIT + 1, 5000)]);

    // Let go with nothing waiting: no frame until a line comes.
    inbox.hold(true);
    inbox.hold(false);
    expect(frames).toHaveLength(0);
    inbox.add(5001);
    expect(frames).toHaveLength(1);
  });

  it.each([
    [0, 0, 400, [0, 0]],
    [10, 0, 400, [0, 10]],
    [2001, 0, 360, [0, 40]],
    [2001, 2001 * 18 - 360, 360, [1961, 2001]],
    [2001, 18 * 1000 + 5, 360, [980, 1041]],
  ])("draws of %i rows scrolled to %i in %i px the rows %j", (count, top, height, expected) => {
    expect(rowsInView(count, top, height)).toEqual(expected);
  });
});
