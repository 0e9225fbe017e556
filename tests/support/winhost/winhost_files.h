#pragma once

// The contract between the simulated Windows host program (qvarn_winhost) and the test-side
// helper (WinHost): where the shared state folder is named and what lives in it. Everything is
// plain JSON so a failing test can be debugged by looking at the folder.

namespace qvarn::winhost {

// Environment variable naming the shared state folder. A look-alike started without it refuses
// to do anything (exit code 127), so a stray PATH entry can never act on the real machine.
inline constexpr char kStateFolderVariable[] = "QVARN_WINHOST_DIR";

// The scenario the test writes: rules per tool, the physical-route answer, engine behaviour.
inline constexpr char kScenarioFile[] = "scenario.json";
// One JSON object per line and invocation: tool, program, args, cwd, pid, via.
inline constexpr char kLogFile[] = "invocations.jsonl";
// adapters/<name>.json: a network adapter an engine look-alike brought up.
inline constexpr char kAdaptersFolder[] = "adapters";
// processes/<pid>.json: a running long-lived look-alike (taskkill /IM finds it here).
inline constexpr char kProcessesFolder[] = "processes";
// processes/<pid>.exit: the test asks that running look-alike to end by itself with the exit
// code the file holds (see WinHost::endProcesses).
inline constexpr char kExitRequestSuffix[] = ".exit";
// services/<name>.json: tunnel services installed through amneziawg.exe.
inline constexpr char kServicesFolder[] = "services";
// The machine's network state: interfaces, their metrics and DNS servers, the routing table
// (see winhost_network.h). Changed only under the lock file.
inline constexpr char kNetworkFile[] = "network.json";
inline constexpr char kNetworkLockFile[] = "network.lock";
// One JSON object per line and datagram an engine look-alike received on its UDP socket.
inline constexpr char kDatagramsFile[] = "datagrams.jsonl";

// How long a look-alike that "never answers" or "stays up" lives at most, unless the scenario
// says otherwise. Generous, but bounded, so nothing outlives a crashed test for long.
inline constexpr int kDefaultMaxLifetimeMs = 60000;

// How long powershell's adapter query waits for an adapter an engine look-alike is about to
// bring up (see WinHost); the wait ends as soon as the adapter is there.
inline constexpr int kAdapterSettleMs = 2000;

}  // namespace qvarn::winhost
