// The shell's command channel for hook tests: every call waits until the
// test answers it, so the test decides what the backend says and when.
import { vi } from "vitest";

import { run } from "./render-hook";

interface Call {
  command: string;
  args: Record<string, unknown>;
  answered: boolean;
  resolve(value: unknown): void;
  reject(text: string): void;
}

export class FakeShell {
  private readonly calls: Call[] = [];
  private readonly waiting: (() => void)[] = [];

  install(): void {
    (globalThis as { window?: unknown }).window = {
      __VORN__: {
        label: "main",
        invoke: (command: string, args: Record<string, unknown> = {}) =>
          new Promise((resolve, reject) => {
            this.calls.push({ command, args, answered: false, resolve, reject });
            this.waiting.splice(0).forEach((wake) => wake());
          }),
        listen: () => Promise.resolve(() => undefined),
      },
    };
  }

  remove(): void {
    delete (globalThis as { window?: unknown }).window;
  }

  // A shell installed for one test, with the test's timers faked: the hooks
  // wait and retry on timers the test moves itself.
  static startWithFakeTimers(): FakeShell {
    vi.useFakeTimers();
    const shell = new FakeShell();
    shell.install();
    return shell;
  }

  stopWithRealTimers(): void {
    this.remove();
    vi.useRealTimers();
  }

  // How many times the command was called so far.
  asked(command: string): number {
    return this.calls.filter((call) => call.command === command).length;
  }

  // The arguments of every call of the command so far.
  argsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  async answer(command: string, value?: unknown): Promise<void> {
    const call = await this.unanswered(command);
    await run(() => call.resolve(value ?? null));
  }

  async refuse(command: string, text: string): Promise<void> {
    const call = await this.unanswered(command);
    await run(() => call.reject(text));
  }

  // The oldest call of the command not answered yet, once it is made.
  private async unanswered(command: string): Promise<Call> {
    for (;;) {
      const call = this.calls.find((candidate) => candidate.command === command && !candidate.answered);
      if (call) {
        call.answered = true;
        return call;
      }
      await new Promise<void>((wake) => this.waiting.push(wake));
    }
  }
}
