// What the global scripts build on and add beyond the pages' interface of ui/shell.d.ts: the
// web-process transport, the core script's dispatch and the members of the module scripts.
// A global declaration, merged into that file's interfaces.

interface ShellInternals {
  /** The transport of this document: calls back with the command's answer, parsed from JSON. */
  transport(
    command: string,
    argsJson: string,
    resolve: (value: any) => void,
    reject: (error: any) => void,
  ): void;
  /** Runs the listeners of `ids` with the event; how the backend delivers one. */
  dispatch(ids: number[], event: string, payload: unknown): void;
}

type ShellCall = Promise<unknown>;

/** The `event` member as the core script makes it: `listen` and the two ways to emit. */
interface ShellEventMembers {
  listen: ShellGlobal['event']['listen'];
  emit(event: string, payload?: unknown): ShellCall;
  emitTo(target: string, event: string, payload?: unknown): ShellCall;
}

interface ShellGlobal {
  autostart?: Readonly<{
    enable(): ShellCall;
    disable(): ShellCall;
    isEnabled(): ShellCall;
  }>;
  deepLink?: Readonly<{
    getCurrent(): ShellCall;
    register(protocol: string): ShellCall;
    unregister(protocol: string): ShellCall;
    isRegistered(protocol: string): ShellCall;
  }>;
  notification?: Readonly<{
    isPermissionGranted(): ShellCall;
    requestPermission(): ShellCall;
    sendNotification(options: string | { title?: string; body?: string }): ShellCall;
  }>;
  opener?: Readonly<{
    openUrl(url: string): ShellCall;
    openPath(path: string): ShellCall;
    revealItemInDir(path: string): ShellCall;
  }>;
  store?: Readonly<{
    get(key: string): ShellCall;
    set(key: string, value: unknown): ShellCall;
    has(key: string): ShellCall;
    delete(key: string): ShellCall;
    keys(): ShellCall;
    save(): ShellCall;
  }>;
  windowState?: Readonly<{
    saveWindowState(flags: number): ShellCall;
    restoreState(label: string, flags: number): ShellCall;
    filename(): ShellCall;
  }>;
}
