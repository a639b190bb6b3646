// A Storage stand-in for the node test environment: a map, or one that
// refuses every access like a webview with storage turned off.
export class MapStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

export class RefusingStorage {
  getItem(): string | null {
    throw new Error("SecurityError: storage is disabled");
  }
  setItem(): void {
    throw new Error("QuotaExceededError");
  }
}

export function installStorage(storage: unknown): void {
  Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true, writable: true });
}

export function removeStorage(): void {
  delete (globalThis as { localStorage?: unknown }).localStorage;
}
