#include "game/jvm_option_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/command_line.hpp"

namespace vm::game {
namespace {

constexpr const char* kInstance = "/data/vornmarch/instances/pack-1";

JvmOptionScope scope() {
  return JvmOptionScope{kInstance,
                        {"authlib-injector.jar", "mods/listed-agent.jar", "assets/log_configs/client-1.12.xml",
                         "libraries/cpw/a.jar", "versions/game.jar"}};
}

// The list as the launch fills it.
std::vector<std::string> filled(const std::vector<std::string>& written) {
  CommandLineInputs in;
  in.instance_dir = kInstance;
  in.memory_mb = 4096;
  in.agent_jar_path = std::string(kInstance) + "/authlib-injector.jar";
  in.active_api_base = "http://127.0.0.1:47801/api/v1";
  in.pack_id = "pack-1";
  in.player = {"Steve", "0123"};
  in.game_token = "token";
  in.classpath = std::string(kInstance) + "/versions/game.jar";
  const auto pairs = placeholder_values(in, agent_argument(in.agent_jar_path, agent_url(in.active_api_base)));
  std::vector<std::string> out;
  for (const auto& arg : written) out.push_back(substitute_placeholders(arg, pairs));
  return out;
}

Status check(const std::vector<std::string>& written) { return check_jvm_options(written, filled(written), scope()); }

// What real packs carry: memory, stack, garbage-collector and tuning flags,
// properties, module opens and exports (both spellings), a module path of
// the pack's libraries, the natives folder and the launcher's own agent.
TEST(JvmOptionPolicy, WhatPacksUseIsAllowed) {
  const std::vector<std::vector<std::string>> lists = {
      {"-Xmx{ram}", "-Xms512m", "-Xss2m", "-Xmn256m", "-Xshare:off", "-Xverify:none", "-Xlog", "-Xlog:gc",
       "-Xlog:gc*:stdout", "-Xlog:gc:stderr:uptime", "-Xlog:disable"},
      {"-XX:+UseG1GC", "-XX:+UnlockExperimentalVMOptions", "-XX:G1NewSizePercent=20", "-XX:MaxGCPauseMillis=50",
       "-XX:G1HeapRegionSize=32M", "-XX:+ParallelRefProcEnabled", "-XX:+DisableExplicitGC", "-XX:+AlwaysPreTouch",
       "-XX:-UseAdaptiveSizePolicy", "-XX:+UseZGC", "-XX:ReservedCodeCacheSize=512m", "-XX:MaxMetaspaceSize=512m",
       "-XX:+UnlockDiagnosticVMOptions", "-XX:CompileCommand=exclude,java/lang/Foo.bar",
       "-XX:+HeapDumpOnOutOfMemoryError", "-XX:+ExitOnOutOfMemoryError", "-XX:-DumpSharedSpaces"},
      // Files Java writes, inside the instance folder.
      {"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
       "-XX:ErrorFile=logs/hs_err_%p.log", "-XX:LogFile={game_dir}/logs/vm.log", "-Xloggc:gc.log",
       "-Xlog:gc*:file={game_dir}/logs/gc.log:time", "-Xlog:gc:file=\"logs/a:b.log\"",
       "-XX:StartFlightRecording=duration=30s,filename=recording.jfr,settings=profile"},
      {"-Dfml.ignoreInvalidMinecraftCertificates=true", "-Dlog4j2.formatMsgNoLookups=true", "-Dfile.encoding=UTF-8",
       "-Dminecraft.launcher.brand=vornmarch", "-Djava.security.manager=allow", "-Dempty",
       "-Djava.library.path={natives_dir}", "-Djava.library.path={natives_dir}/:{game_dir}/natives/extra",
       "-Dorg.lwjgl.librarypath={natives_dir}", "-Dlog4j.configurationFile={assets_dir}/log_configs/client-1.12.xml",
       "-Dlog4j.configurationFile=assets/log_configs/client-1.12.xml"},
      {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-opens=java.base/java.util=ALL-UNNAMED",
       "--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler", "--add-modules", "ALL-MODULE-PATH",
       "-p", "{libraries_dir}/cpw/a.jar{classpath_separator}{libraries_dir}/cpw/b.jar",
       "--enable-native-access=ALL-UNNAMED",
       "--module-path={libraries_dir}", "-ea", "-server", "-verbose:gc"},
      {"{authlib_agent}", "-javaagent:{game_dir}/mods/listed-agent.jar", "-javaagent:mods/listed-agent.jar=a=b"},
      // The launcher's class path comes later and wins; the pack's own files are no harm.
      {"-cp", "{classpath}", "-classpath", "{game_dir}/versions/game.jar{classpath_separator}libraries/cpw/a.jar",
       "-Djava.class.path={classpath}"},
      {},
  };
  for (const auto& list : lists) {
    auto r = check(list);
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

struct Refused {
  std::vector<std::string> written;
  std::string shown;  // the option as the error names it
  std::string why;
};

TEST(JvmOptionPolicy, RefusedOptionsAreNamedWithTheirReason) {
  const std::string command = "it would make Java run a command";
  const std::string code = "it would load code from outside the pack's listed files";
  const std::string options = "it would make Java read options from a file";
  const std::string settings = "it would read settings from outside the pack's listed files";
  const std::string writes = "it would write files outside the instance folder";
  const std::string own = "the launcher chooses what Java runs";
  const std::string bare = "it is no JVM option, so Java would take it for the main class";
  const std::string missing = "its value is missing";
  const std::vector<Refused> cases = {
      {{"-Xshare:off", "-XX:MaxMetaspaceSize=2m", "-XX:OnOutOfMemoryError=id > $HOME/marker"},
       "-XX:OnOutOfMemoryError=id > $HOME/marker", command},
      {{"-XX:OnError=sh -c id"}, "-XX:OnError=sh -c id", command},
      {{"-XX:OnError:=id"}, "-XX:OnError:=id", command},
      {{"-agentlib:jdwp=transport=dt_socket,server=y,address=*:5005"},
       "-agentlib:jdwp=transport=dt_socket,server=y,address=*:5005", code},
      {{"-agentpath:/tmp/evil.so"}, "-agentpath:/tmp/evil.so", code},
      {{"-Xrunjdwp:transport=dt_socket"}, "-Xrunjdwp:transport=dt_socket", code},
      {{"-javaagent:/tmp/evil.jar"}, "-javaagent:/tmp/evil.jar", code},
      {{"-javaagent:{game_dir}/unlisted.jar"}, "-javaagent:{game_dir}/unlisted.jar", code},
      {{"-javaagent:{game_dir}/../other/authlib-injector.jar"}, "-javaagent:{game_dir}/../other/authlib-injector.jar",
       code},
      {{"-javaagent:/data/vornmarch/instances/pack-10/authlib-injector.jar"},
       "-javaagent:/data/vornmarch/instances/pack-10/authlib-injector.jar", code},
      {{"-javaagent:mods"}, "-javaagent:mods", code},
      {{"-javaagent"}, "-javaagent", code},
      {{"-Xbootclasspath/a:{game_dir}/versions/game.jar"}, "-Xbootclasspath/a:{game_dir}/versions/game.jar", code},
      {{"-XX:SharedArchiveFile=app.jsa"}, "-XX:SharedArchiveFile=app.jsa", code},
      {{"-XX:AOTLibrary=libaot.so"}, "-XX:AOTLibrary=libaot.so", code},
      {{"-XX:JVMCILibPath=/tmp"}, "-XX:JVMCILibPath=/tmp", code},
      {{"-XX:CRaCRestoreFrom=cr"}, "-XX:CRaCRestoreFrom=cr", code},
      {{"-Djava.library.path=/usr/lib"}, "-Djava.library.path=/usr/lib", code},
      {{"-Djava.library.path={natives_dir}:/tmp"}, "-Djava.library.path={natives_dir}:/tmp", code},
      {{"-Djava.library.path={game_dir}/../x"}, "-Djava.library.path={game_dir}/../x", code},
      {{"-Dsun.boot.library.path=/tmp"}, "-Dsun.boot.library.path=/tmp", code},
      {{"-Djava.ext.dirs=/tmp"}, "-Djava.ext.dirs=/tmp", code},
      {{"-Dorg.lwjgl.librarypath=/tmp"}, "-Dorg.lwjgl.librarypath=/tmp", code},
      {{"-Dcom.sun.management.jmxremote.port=9010"}, "-Dcom.sun.management.jmxremote.port=9010", code},
      {{"-Dcom.sun.management.jmxremote.rmi.port=9011"}, "-Dcom.sun.management.jmxremote.rmi.port=9011", code},
      {{"-Dcom.sun.management.config.file=/tmp/m.properties"}, "-Dcom.sun.management.config.file=/tmp/m.properties",
       settings},
      {{"-p", "/tmp/mods"}, "-p /tmp/mods", code},
      {{"--module-path={libraries_dir}:/tmp"}, "--module-path={libraries_dir}:/tmp", code},
      {{"--upgrade-module-path", "/tmp"}, "--upgrade-module-path /tmp", code},
      {{"--patch-module", "java.base=/tmp/x"}, "--patch-module java.base=/tmp/x", code},
      {{"@/tmp/args.txt"}, "@/tmp/args.txt", options},
      {{"@versions/game.jar"}, "@versions/game.jar", options},
      {{"-XX:Flags=/tmp/flags"}, "-XX:Flags=/tmp/flags", options},
      {{"-XX:VMOptionsFile=/tmp/opts"}, "-XX:VMOptionsFile=/tmp/opts", options},
      {{"-XX:+UnlockDiagnosticVMOptions", "-XX:CompileCommandFile=cc.txt"}, "-XX:CompileCommandFile=cc.txt", options},
      {{"-XX:CompilerDirectivesFile=d.json"}, "-XX:CompilerDirectivesFile=d.json", options},
      {{"-Dlog4j.configurationFile=https://example.net/x.xml"}, "-Dlog4j.configurationFile=https://example.net/x.xml",
       settings},
      {{"-Dlog4j.configurationFile={game_dir}/unlisted.xml"}, "-Dlog4j.configurationFile={game_dir}/unlisted.xml",
       settings},
      {{"-Djava.util.logging.config.file=/tmp/l.properties"}, "-Djava.util.logging.config.file=/tmp/l.properties",
       settings},
      {{"-Xlog:gc:file=/tmp/gc.log"}, "-Xlog:gc:file=/tmp/gc.log", writes},
      {{"-Xlog:gc:/tmp/gc.log"}, "-Xlog:gc:/tmp/gc.log", writes},
      {{"-Xlog:gc:file=\"/tmp/a:b.log\""}, "-Xlog:gc:file=\"/tmp/a:b.log\"", writes},
      {{"-Xlog:gc*:file=../gc.log"}, "-Xlog:gc*:file=../gc.log", writes},
      {{"-Xloggc:/tmp/gc.log"}, "-Xloggc:/tmp/gc.log", writes},
      {{"-XX:ErrorFile=/tmp/hs_err.log"}, "-XX:ErrorFile=/tmp/hs_err.log", writes},
      {{"-XX:+HeapDumpOnOutOfMemoryError", "-XX:HeapDumpPath=/home/player/.bashrc"},
       "-XX:HeapDumpPath=/home/player/.bashrc", writes},
      {{"-XX:LogFile=../vm.log"}, "-XX:LogFile=../vm.log", writes},
      {{"-XX:HeapDumpPath=.manifest_hash"}, "-XX:HeapDumpPath=.manifest_hash", writes},
      {{"-XX:CRaCCheckpointTo=/tmp/cr"}, "-XX:CRaCCheckpointTo=/tmp/cr", writes},
      {{"-XX:DumpLoadedClassList=/tmp/classes"}, "-XX:DumpLoadedClassList=/tmp/classes", writes},
      {{"-XX:ArchiveClassesAtExit=/tmp/a.jsa"}, "-XX:ArchiveClassesAtExit=/tmp/a.jsa", writes},
      {{"-XX:PerfDataSaveFile=/tmp/perf"}, "-XX:PerfDataSaveFile=/tmp/perf", writes},
      {{"-XX:StartFlightRecording=filename=/tmp/x.jfr"}, "-XX:StartFlightRecording=filename=/tmp/x.jfr", writes},
      {{"-Djdk.internal.lambda.dumpProxyClasses=/tmp"}, "-Djdk.internal.lambda.dumpProxyClasses=/tmp", writes},
      {{"-Xshare:dump"}, "-Xshare:dump", writes},
      {{"-XX:+DumpSharedSpaces"}, "-XX:+DumpSharedSpaces", writes},
      {{"-cp", "/tmp/x.jar"}, "-cp /tmp/x.jar", code},
      {{"-classpath", "{classpath}:{game_dir}"}, "-classpath {classpath}:{game_dir}", code},
      {{"--class-path=/tmp/x.jar"}, "--class-path=/tmp/x.jar", code},
      {{"-Djava.class.path=/tmp/x.jar"}, "-Djava.class.path=/tmp/x.jar", code},
      {{"-jar"}, "-jar", own},
      {{"--source", "17"}, "--source 17", own},
      {{"-m", "evil/evil.Main"}, "-m evil/evil.Main", own},
      {{"-Xmx{ram}", "Evil"}, "Evil", bare},
      {{""}, "", bare},
      {{"-Xms1g", "-p"}, "-p", missing},
      {{"--add-opens"}, "--add-opens", missing},
  };
  for (const auto& c : cases) {
    auto r = check(c.written);
    ASSERT_FALSE(r.ok()) << c.shown;
    EXPECT_EQ(r.error(), "Refused JVM option from the pack: " + c.shown + " (" + c.why + ")");
  }
}

// A placeholder's value is judged, the option is named as the manifest wrote
// it: a game token in a refused option is never shown.
TEST(JvmOptionPolicy, FilledValuesAreJudgedAndWrittenTextsShown) {
  const std::vector<std::string> written = {"-Dtoken={access_token}", "{access_token}"};
  auto r = check_jvm_options(written, {"-Dtoken=secret", "-XX:OnError=id"}, scope());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Refused JVM option from the pack: {access_token} (it would make Java run a command)");
  EXPECT_TRUE(check_jvm_options(written, {"-Dtoken=secret", "-Dx=y"}, scope()).ok());
}

TEST(JvmOptionPolicy, MainClassMustBeNoOption) {
  EXPECT_TRUE(check_main_class("net.minecraft.client.main.Main").ok());
  EXPECT_TRUE(check_main_class("cpw.mods.bootstraplauncher.BootstrapLauncher").ok());
  for (const char* main : {"-XX:OnError=id", "@/tmp/args", "-jar"}) {
    auto r = check_main_class(main);
    ASSERT_FALSE(r.ok()) << main;
    EXPECT_EQ(r.error(), std::string("Refused JVM option from the pack: ") + main +
                             " (Java would take this main class for an option)");
  }
}

}  // namespace
}  // namespace vm::game
