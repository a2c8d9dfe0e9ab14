// Script interface that the desktop shell injects into the pages it hosts.
// A global declaration: no imports or exports, so its names stay global to every module.

/** An event delivered to a listener. */
interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** Ends the listening that `listen` started. */
type ShellUnlistenFn = () => void;

interface ShellGlobal {
  core: {
    invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  };
  event: {
    listen<T = unknown>(
      event: string,
      handler: (event: ShellEvent<T>) => void,
    ): Promise<ShellUnlistenFn>;
  };
}

/** The shell's low-level command bridge; its presence means the page runs inside the shell. */
interface ShellInternals {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

interface Window {
  __SHELL__?: ShellGlobal;
  __SHELL_INTERNALS__?: ShellInternals;
}
