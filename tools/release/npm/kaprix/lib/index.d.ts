import { SpawnSyncOptions, SpawnSyncReturns } from 'child_process';

/** The version of the kit, the same as `kaprix-pack --packer-version`. */
export const version: string;
/** The folder of the kit (bin/, share/kaprix/, lib/cmake/Kaprix/): CMAKE_PREFIX_PATH for find_package(Kaprix). */
export function kitDir(): string;
/** The kaprix-pack executable of this system. */
export function packerPath(): string;
/** Runs kaprix-pack with args, with the caller's standard streams unless options say otherwise. */
export function pack(args: readonly string[], options?: SpawnSyncOptions): SpawnSyncReturns<Buffer>;
