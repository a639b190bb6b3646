/*
 * Gives lists of a pack's JVM options, main class names and game arguments to the launch policy
 * and checks that they pass or are refused with the exact text. A list goes in twice: as the pack
 * wrote it, with its placeholders, and as the launch fills it in. The filled form is judged, and
 * the written form is quoted in the error. The check helper does this for JVM options with one
 * common scope of instance folder, listed files and launcher agent, while tests that need another
 * scope or another filling call the policy functions directly.
 */
#include "game/jvm_option_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/command_line.hpp"

namespace vm::game {
namespace {

// Cases below use the sibling folder pack-10, whose path starts with this very text. A plain
// prefix comparison would take it for part of the instance; only a match that ends at a separator
// tells them apart.
constexpr const char* kInstance = "/data/vornmarch/instances/pack-1";

// Also the value of {authlib_agent}. This exact option is allowed although it names a URL. The
// same jar with another port, 47802, is refused below, so the jar's name alone is not what lets it
// through.
const std::string kLauncherAgent = "-javaagent:authlib-injector.jar=http://127.0.0.1:47801/api/v1/yggdrasil";

// The listed files are given relative to the instance folder. A file that is missing here, such as
// unlisted.jar, counts as not belonging to the pack even when it lies inside the folder.
JvmOptionScope scope() {
  return JvmOptionScope{kInstance,
                        {"authlib-injector.jar", "mods/listed-agent.jar", "assets/log_configs/client-1.12.xml",
                         "libraries/cpw/a.jar", "versions/game.jar", "config/agent.json"},
                        kLauncherAgent};
}

// The list as the launch fills it.
std::vector<std::string> filled(const std::vector<std::string>& written) {
  // Uses the launcher's own placeholder_values and substitute_placeholders, so the policy sees the
  // values a real launch would produce and not a copy of the rules kept in this test.
  CommandLineInputs in;
  in.instance_dir = kInstance;
  in.memory_mb = 4096;
  in.pack_id = "pack-1";
  in.player = {"Steve", "0123"};
  in.game_token = "token";
  in.classpath = std::string(kInstance) + "/versions/game.jar";
  const auto pairs = placeholder_values(in, kLauncherAgent);
  std::vector<std::string> out;
  // One filled argument for each written one, in the same order. The policy relies on that pairing
  // to quote the written text of a filled argument it refuses.
  for (const auto& arg : written) out.push_back(substitute_placeholders(arg, pairs));
  return out;
}

Status check(const std::vector<std::string>& written) { return check_jvm_options(written, filled(written), scope()); }

// What real packs carry: memory, stack, garbage-collector and tuning flags,
// properties, module opens and exports (both spellings), a module path of
// the pack's libraries, the natives folder and the launcher's own agent.
TEST(JvmOptionPolicy, WhatPacksUseIsAllowed) {
  // Each inner list is one whole command line, because an option and its value may stand in two
  // elements. Some pairs mark the border with the refused cases: "-XX:-DumpSharedSpaces" passes
  // and its "+" form does not, and trustURLCodebase passes only as false. "-Dx={game_dir}/a/../b"
  // passes because it still ends inside the instance, at b. A colon list such as the
  // java.library.path one passes when every entry stays inside. The empty list stands for a pack
  // without options.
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
      // Properties of real packs: places in the instance, lists, names.
      {"-DlibraryDirectory={libraries_dir}", "-Dminecraft.client.jar={game_dir}/versions/game.jar",
       "-DignoreList=bootstraplauncher,securejarhandler,asm-commons,fmlcore,forge-,1.20.1.jar",
       "-DmergeModules=jna-5.10.0.jar,report-1.0.jar", "-Dfml.pluginLayerLibraries=", "-Dos.name=Windows 10",
       "-Dos.version=10.0", "-Djava.io.tmpdir={game_dir}/tmp", "-Djna.tmpdir={natives_dir}",
       "-Dorg.lwjgl.system.SharedLibraryExtractPath={natives_dir}", "-Dio.netty.native.workdir={natives_dir}",
       "-splash:{game_dir}/splash.png", "-Duser.timezone=Europe/Kyiv", "-Dforge.logging.markers=REGISTRIES", "-Dlog4j2.level=INFO",
       "-Dx={game_dir}/a/../b", "-Dvornmarch.token={access_token}"},
      // A value the option before takes is judged as an option too.
      {"-XX:+IgnoreUnrecognizedVMOptions", "--add-modules", "ALL-SYSTEM", "--add-opens",
       "java.base/java.lang.invoke=ALL-UNNAMED", "--limit-modules", "java.base,java.logging", "--add-reads",
       "java.base=ALL-UNNAMED", "-p", "{libraries_dir}/cpw/a.jar"},
      {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-opens=java.base/java.util=ALL-UNNAMED",
       "--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler", "--add-modules", "ALL-MODULE-PATH",
       "-p", "{libraries_dir}/cpw/a.jar{classpath_separator}{libraries_dir}/cpw/b.jar",
       "--enable-native-access=ALL-UNNAMED",
       "--module-path={libraries_dir}", "-ea", "-server", "-verbose:gc"},
      {"{authlib_agent}", "-javaagent:{game_dir}/mods/listed-agent.jar", "-javaagent:mods/listed-agent.jar=a=b",
       "-javaagent:mods/listed-agent.jar=debug,level=fine,config=config/agent.json", "{authlib_agent}"},
      // Lists whose entries all stay in the instance; names with a ":" that
      // no reader fetches.
      {"-Dmod.spawn=minecraft:stone", "-Dx=mc.example.net:80/c.xml", "-Dx=mods:config/a.json",
       "-XX:CompileCommand=quiet", "-splash:{game_dir}/a.png", "-Xmx{ram}"},
      // The flight recorder's repository goes to Java's temporary folder,
      // which the launcher keeps in the instance; its other files go to
      // the working folder or where they are named.
      {"-XX:StartFlightRecording", "-XX:StartFlightRecording:dumponexit=true",
       "-XX:FlightRecorderOptions:repository={game_dir}/jfr", "-XX:+UnlockDiagnosticVMOptions",
       "-XX:-DumpPerfMapAtExit", "-XX:-StartAttachListener", "-XX:+PerfDataSaveToFile"},
      {"-Dcom.sun.jndi.ldap.object.trustURLCodebase=false", "-Djava.rmi.server.useCodebaseOnly=true"},
      // The launcher's class path comes later and wins; the pack's own files are no harm.
      {"-cp", "{classpath}", "-classpath", "{game_dir}/versions/game.jar{classpath_separator}libraries/cpw/a.jar",
       "-Djava.class.path={classpath}"},
      {},
  };
  for (const auto& list : lists) {
    auto r = check(list);
    // EXPECT lets the remaining lists run after a failure, and the error text names the option
    // that was refused.
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

struct Refused {
  // May hold allowed options before the refused one, which shows that the check reads on past them
  // and names the right element.
  std::vector<std::string> written;
  // An option whose value is the next element is shown with it, joined by a space: "-p" and
  // "/tmp/mods" become "-p /tmp/mods".
  std::string shown;  // the option as the error names it
  std::string why;
};

TEST(JvmOptionPolicy, RefusedOptionsAreNamedWithTheirReason) {
  // Covers options whose value the JVM hands to the shell. The ":=" spelling is refused as well as
  // "=", so both forms of assignment have to be recognised.
  const std::string command = "it would make Java run a command";
  // Used for agents, native library folders, class and module paths, and also for remote
  // management ports and codebase switches. Lying inside the instance is not enough for a jar:
  // "-javaagent:{game_dir}/unlisted.jar" is refused because the pack does not list it.
  const std::string code = "it would load code from outside the pack's listed files";
  // Options read from a file would not be seen by this check, so an argument file is refused even
  // when it is a listed one, as in "@versions/game.jar".
  const std::string options = "it would make Java read options from a file";
  // The file must be listed by the pack. "{game_dir}/unlisted.xml" is refused, while the listed
  // client-1.12.xml passes in the test above. Property names are compared loosely, without regard
  // to case, separators or an optional prefix, since the logging library reads them that way.
  const std::string settings = "it would read settings from outside the pack's listed files";
  // For output, a place inside the instance is enough: "-Xloggc:gc.log" passes and "/tmp/gc.log"
  // does not. Relative paths count from the instance folder, so "../gc.log" leaves it. The name
  // .manifest_hash is refused although it is relative.
  const std::string writes = "it would write files outside the instance folder";
  // The launcher adds the main class itself, so options that choose another program to run are
  // refused whatever they name.
  const std::string own = "the launcher chooses what Java runs";
  // The java command takes the first element that is neither an option nor an option's value as
  // the main class. An empty element counts as one too.
  const std::string bare = "it is no JVM option, so Java would take it for the main class";
  // Applies when an option that takes its value from the next element is the last one. The
  // launcher's own next argument would otherwise be taken as the value.
  const std::string missing = "its value is missing";
  const std::string temp = "Java would write files into the system's temporary folder, outside the instance folder";
  const std::string url = "it names a URL, and nothing may be fetched from the network";
  // Applies to the text after the jar's "=". Simple words and a listed file pass, as in
  // "debug,level=fine,config=config/agent.json". A host name, a host with a port, a path outside
  // and an unlisted file do not. An IPv4 host can also be written as one plain number, so a bare
  // number is refused in decimal and in hex.
  const std::string agent =
      "an agent's option may name only words and the pack's listed files, never a server or a place";
  // Each entry has the list as written, the option the error must name and the reason. Several
  // entries try one rule in different spellings: "{game_dir}/../other" leaves the folder through
  // "..", quotes around a log file do not hide its path, and "{natives_dir}:/tmp" is refused for
  // its second entry alone. When a new option is added to the policy, its refused form belongs
  // here and its allowed form in the test above.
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
      {{"-Dlog4j2.configuration.file=http://127.0.0.1:1/c.xml", "-Dlog4j2.Configuration.allowedProtocols=http"},
       "-Dlog4j2.configuration.file=http://127.0.0.1:1/c.xml", settings},
      {{"-Dlog4j.configurationFile={game_dir}/unlisted.xml"}, "-Dlog4j.configurationFile={game_dir}/unlisted.xml",
       settings},
      {{"-Djava.util.logging.config.file=/tmp/l.properties"}, "-Djava.util.logging.config.file=/tmp/l.properties",
       settings},
      // Other spellings of the logging library's names; a file in the
      // instance that the pack does not list is no set-up either.
      {{"-Dlog4j2.configuration.file={game_dir}/logs/latest.log"},
       "-Dlog4j2.configuration.file={game_dir}/logs/latest.log", settings},
      {{"-DLOG4J_CONFIGURATION_FILE=logs/latest.log"}, "-DLOG4J_CONFIGURATION_FILE=logs/latest.log", settings},
      {{"-Dorg.apache.logging.log4j.configurationFile=logs/a.xml"},
       "-Dorg.apache.logging.log4j.configurationFile=logs/a.xml", settings},
      {{"-Dlog4j.configuration.location=logs/a.xml"}, "-Dlog4j.configuration.location=logs/a.xml", settings},
      // The library splits names at every character that is no letter or
      // digit, and its prefix is optional.
      {{"-Dlog4j2/configurationFile=logs/a.xml"}, "-Dlog4j2/configurationFile=logs/a.xml", settings},
      {{"-Dlog4j2:configuration~file=logs/a.xml"}, "-Dlog4j2:configuration~file=logs/a.xml", settings},
      {{"-DconfigurationFile=logs/a.xml"}, "-DconfigurationFile=logs/a.xml", settings},
      {{"-Dlog4j/configuration=logs/a.xml"}, "-Dlog4j/configuration=logs/a.xml", settings},
      {{"-DORG/APACHE/LOGGING/LOG4J/CONFIGURATION/FILE=logs/a.xml"},
       "-DORG/APACHE/LOGGING/LOG4J/CONFIGURATION/FILE=logs/a.xml", settings},
      // Java writes these to the system's "/tmp", whatever its temporary
      // folder is.
      {{"-XX:+UnlockDiagnosticVMOptions", "-XX:+DumpPerfMapAtExit"}, "-XX:+DumpPerfMapAtExit", temp},
      {{"-XX:+StartAttachListener"}, "-XX:+StartAttachListener", temp},
      // The pack's own agent: a listed jar whose options name no server and
      // no place (the sign-in agent takes a bare host for its server).
      {{"-javaagent:mods/listed-agent.jar=http://other.example.net/api"},
       "-javaagent:mods/listed-agent.jar=http://other.example.net/api", url},
      {{"-javaagent:authlib-injector.jar=http://127.0.0.1:47802/api/v1/yggdrasil"},
       "-javaagent:authlib-injector.jar=http://127.0.0.1:47802/api/v1/yggdrasil", url},
      {{"-javaagent:{game_dir}/authlib-injector.jar=HTTPS://other.example.net"},
       "-javaagent:{game_dir}/authlib-injector.jar=HTTPS://other.example.net", url},
      {{"-javaagent:mods/listed-agent.jar=other.example.net"}, "-javaagent:mods/listed-agent.jar=other.example.net",
       agent},
      {{"-javaagent:mods/listed-agent.jar=127.0.0.1:8080"}, "-javaagent:mods/listed-agent.jar=127.0.0.1:8080", agent},
      {{"-javaagent:mods/listed-agent.jar=config=/elsewhere/a.json"},
       "-javaagent:mods/listed-agent.jar=config=/elsewhere/a.json", agent},
      {{"-javaagent:mods/listed-agent.jar=config=logs/unlisted.json"},
       "-javaagent:mods/listed-agent.jar=config=logs/unlisted.json", agent},
      {{"-javaagent:mods/listed-agent.jar=a,b=..\\x"}, "-javaagent:mods/listed-agent.jar=a,b=..\\x", agent},
      {{"-javaagent:mods/listed-agent.jar=134744072"}, "-javaagent:mods/listed-agent.jar=134744072", agent},
      {{"-javaagent:mods/listed-agent.jar=0x08080808"}, "-javaagent:mods/listed-agent.jar=0x08080808", agent},
      // Lookups and remote calls that would load classes a server names.
      {{"-Dcom.sun.jndi.ldap.object.trustURLCodebase=TRUE"}, "-Dcom.sun.jndi.ldap.object.trustURLCodebase=TRUE",
       code},
      {{"-Dcom.sun.jndi.rmi.object.trustURLCodebase=true"}, "-Dcom.sun.jndi.rmi.object.trustURLCodebase=true", code},
      {{"-Djava.rmi.server.useCodebaseOnly=false"}, "-Djava.rmi.server.useCodebaseOnly=false", code},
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
      {{"-Dsun.boot.class.path=versions/game.jar"}, "-Dsun.boot.class.path=versions/game.jar", code},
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
    // Stops the test here, because the error text read next exists only for a refusal.
    ASSERT_FALSE(r.ok()) << c.shown;
    // Compares the full text, so an option refused for the wrong reason fails the test too.
    EXPECT_EQ(r.error(), "Refused JVM option from the pack: " + c.shown + " (" + c.why + ")");
  }
}

// A placeholder's value is judged, the option is named as the manifest wrote
// it: a game token in a refused option is never shown.
TEST(JvmOptionPolicy, FilledValuesAreJudgedAndWrittenTextsShown) {
  // The filled list is written by hand, so that the token can take the form of an option. The
  // element at index 1 is judged as "-XX:OnError=id", but the error quotes "{access_token}".
  const std::vector<std::string> written = {"-Dtoken={access_token}", "{access_token}"};
  auto r = check_jvm_options(written, {"-Dtoken=secret", "-XX:OnError=id"}, scope());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Refused JVM option from the pack: {access_token} (it would make Java run a command)");
  // The same written list passes with harmless values, so it is the filled text that decides.
  EXPECT_TRUE(check_jvm_options(written, {"-Dtoken=secret", "-Dx=y"}, scope()).ok());
}

// Java 8 does not know the module options; with -XX:+IgnoreUnrecognizedVMOptions
// it skips them and acts on what follows, so whatever comes after an option
// that takes a value is judged as an option of its own.
TEST(JvmOptionPolicy, EveryElementIsJudgedAsAnOptionWhateverComesBefore) {
  // Options that take the next element as their value in a Java that knows them. In one that does
  // not, that element stands by itself.
  const std::vector<std::string> takers = {"--add-modules", "--add-opens", "--add-exports", "--add-reads",
                                           "--limit-modules", "--patch-module", "--enable-native-access", "-p",
                                           "--module-path", "--upgrade-module-path", "-d", "--describe-module",
                                           "-cp", "-classpath", "--class-path"};
  // Each of these is refused when it stands alone, so none may pass by following one of the
  // takers.
  const std::vector<std::string> hostile = {"-XX:OnError=touch /tmp/marker", "-XX:OnOutOfMemoryError=id",
                                            "-agentlib:jdwp=transport=dt_socket,server=y,address=0.0.0.0:5005",
                                            "-agentpath:/tmp/evil.so", "-javaagent:/tmp/evil.jar", "@/tmp/args",
                                            "-Dlog4j2.configuration.file=http://127.0.0.1:1/c.xml"};
  for (const auto& taker : takers) {
    for (const auto& option : hostile) {
      // Three shapes for each pair. In the first the option stands where the taker's value
      // belongs. In the second, one taker may swallow the other, and in the third --add-modules
      // may swallow the taker, which leaves the option on its own. 15 takers, 7 options and 3
      // shapes make 315 lists.
      for (const auto& list : std::vector<std::vector<std::string>>{
               {"-XX:+IgnoreUnrecognizedVMOptions", taker, option},
               {taker, taker, option},
               {"--add-modules", taker, option, "-Xmx{ram}"}}) {
        auto r = check(list);
        ASSERT_FALSE(r.ok()) << taker << " " << option;
        // A class path may be refused for its own value first.
        if (!taker.ends_with("-path") && !taker.starts_with("-c")) {
          // Looks for a part of the text, because the option may be shown together with the taker
          // before it.
          EXPECT_THAT(r.error(), ::testing::HasSubstr(option));
        }
      }
    }
  }
  // Taken for the main class by a Java that skipped the option before.
  auto r = check({"--add-modules", "--add-modules", "/tmp/Evil.java"});
  ASSERT_FALSE(r.ok());
  // The .java ending gives this its own reason: Java can run a source file directly, so the plain
  // "main class" text used for "Evil" would say too little.
  EXPECT_EQ(r.error(),
            "Refused JVM option from the pack: /tmp/Evil.java (Java would compile and run a source file of that "
            "name)");
}

// Whatever reads a property (a name list cannot keep up: the security
// properties take a URL, mods have settings of their own), its value may
// name a place only in the instance folder, and never a URL.
TEST(JvmOptionPolicy, PropertyValuesThatNamePlacesStayInTheInstance) {
  // Recognised with or without slashes after the scheme, as in "-Dx=http:80" and "mailto:", and
  // also later in a list. "-Dx={authlib_agent}" gets this reason because its filled value contains
  // the agent's address.
  const std::string url = "it names a URL, and nothing may be fetched from the network";
  // A value is split at list separators, quotes, brackets and spaces, and every piece is judged.
  // So "a;/tmp", "key=/tmp" and "mods/a.jar(/tmp)" are refused for their last piece. Unicode
  // spaces such as U+2003 count as spaces too. The parent folder of the instance is outside as
  // well.
  const std::string outside = "it names a place outside the instance folder";
  // "${sys:user.home}/c.xml" does not begin with a slash, so it would otherwise pass as a relative
  // path in the instance. What it becomes is known only to the program that reads it.
  const std::string lookup = "its reader may turn the lookup (\"${\") in it into a place outside the instance folder";
  // The case for this gives std::string an explicit length. Built from the literal alone, the
  // string would end before the NUL and there would be nothing to find.
  const std::string nul = "it holds a NUL character, where the system would cut it short";
  // Each option is checked as a list of its own. Made-up names such as "-Dx" and
  // "-XX:SomeFutureFlag" show that the value is judged whatever reads it. "a:/elsewhere/evil.jar"
  // has no known scheme, so it is read as a list of "a" and "/elsewhere/evil.jar", and the second
  // entry is outside.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-Dmod.config.url=http://127.0.0.1:1/c.xml", url},
      {"-DMOD_CONFIG_FILE=file:/tmp/c.xml", url},
      {"-Dorg.example.configurationFile=jar:file:/tmp/x.jar!/c.xml", url},
      {"-Dmod.configs=assets/log_configs/client-1.12.xml,https://example.net/c.xml", url},
      {"-Djava.security.properties=http://127.0.0.1/x", url},
      {"-Djava.security.properties==FILE:///tmp/x", url},
      {"-Dspring.config.location= classpath:evil.xml", url},
      {"-Djava.rmi.server.codebase=x ldap://127.0.0.1/a", url},
      {"-Dx={authlib_agent}", url},
      {"-Dx=http:80", url},
      {"-Djava.security.properties==/tmp/x", outside},
      {"-Duser.home=/home/player", outside},
      {"-Duser.dir=..", outside},
      {"-Djava.io.tmpdir=/tmp", outside},
      {"-Dx=~/.config/autostart", outside},
      {"-Dx=~", outside},
      {"-Dx=../pack-2/c.xml", outside},
      {"-Dx=a/../../pack-2", outside},
      {"-Dx=..\\..\\x", outside},
      {"-Dx={game_dir}/../pack-2", outside},
      {"-Dx={game_dir}/a/../..", outside},
      {"-Dx={natives_dir}:/tmp", outside},
      {"-Dx={natives_dir}:../x", outside},
      {"-Dx=/data/vornmarch/instances/pack-10", outside},
      {"-Dx=/data/vornmarch/instances", outside},
      {"-Dx=\"/tmp/x\"", outside},
      {"-Dx='/tmp/x'", outside},
      {"-Dx=a b /tmp", outside},
      {"-Dx=a;/tmp", outside},
      {"-Dx=key=/tmp", outside},
      {"-Dx=//127.0.0.1/share", outside},
      {"-Dx=\u2003/tmp", outside},
      {"-Dx=\u3000http://127.0.0.1/c.xml", url},
      {"-XX:JVMCILibDumpJNIConfig=/home/player/.bashrc", outside},
      {"-XX:SomeFutureFlag=../x", outside},
      {"-XX:StartFlightRecording=filename=x.jfr,preserve-repository=/tmp/x", outside},
      {"-Dfabric.addMods=@/elsewhere/list.txt", outside},
      {"-Dx=mods/a.jar(/tmp)", outside},
      {"-Dx=1:@/tmp", outside},
      {"-splash:/tmp/splash.png", outside},
      // A made-up scheme is no URL: each entry of the list is a name.
      {"-splash:a:/elsewhere/splash.png", outside},
      {"-XX:SomeFutureFlag=a:/elsewhere/evil.jar", outside},
      {"-XX:SomeFutureFlag=a://elsewhere/evil.jar", outside},
      {"-Dx=a:/elsewhere/evil.jar", outside},
      {"-Dx=fi%6Ce:/elsewhere", outside},
      {"-Dx=C:\\Users\\evil", outside},
      {"-Dx=mods/a.jar;C:\\evil.jar", outside},
      {"-Dx=FILE:/elsewhere", url},
      {"-Dx=Jar:file:mods/a.jar!/", url},
      {"-Dx=JRT:/java.base", url},
      {"-Dx=a://mods", url},
      {"-Dx=mailto:someone@example.net", url},
      {"-Dmod.config=${sys:user.home}/c.xml", lookup},
      {"-Dx=${env:HOME}", lookup},
      {std::string("-Dx=a\0/tmp", 11), nul},
  };
  for (const auto& [option, why] : cases) {
    auto r = check({option});
    ASSERT_FALSE(r.ok()) << option;
    EXPECT_EQ(r.error(), "Refused JVM option from the pack: " + option + " (" + why + ")");
  }
  // A server's host name and port is no URL.
  for (const char* option : {"-Dmod.server=mc.example.net:25565", "-Dx=127.0.0.1:25565"}) {
    // Split at the colon, these give a name and a number, and neither is a place outside the
    // instance.
    auto r = check({option});
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

// The install folder's own name may hold list separators, quotes and "=";
// a place in it is still one place.
TEST(JvmOptionPolicy, AnInstanceFolderWithSeparatorsInItsNameIsOnePlace) {
  // Holds spaces, both kinds of quote, a backslash, "$", "#", a comma, a semicolon, "=" and
  // letters beyond ASCII. If a value were split before the folder is recognised, its pieces would
  // look like other places.
  const std::string instance = "/home/гравець/Ігри \"Ворн\" 'тест' back\\slash $HOME #1,a;b=c/instances/pack-1";
  const JvmOptionScope odd{instance, {"versions/game.jar"}};
  for (const std::string& option :
       {"-Djava.library.path=" + instance + "/natives", "-Dx=" + instance, "-Dx=" + instance + "/a b,c",
        "-XX:HeapDumpPath=" + instance + "/dump.hprof"}) {
    // There is no placeholder in these options, so the same list serves as the written and the
    // filled one.
    auto r = check_jvm_options({option}, {option}, odd);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // What follows the folder is still judged: "/../pack-2" climbs out, and ",/tmp" adds a second
  // place. The last one is the folder's own path cut at its first space, which is a different
  // place and must not count as the instance.
  for (const std::string& option : {"-Dx=" + instance + "/../pack-2", "-Dx=" + instance + ",/tmp",
                                    std::string("-Dx=/home/гравець/Ігри")}) {
    auto r = check_jvm_options({option}, {option}, odd);
    EXPECT_FALSE(r.ok()) << option;
  }
  const std::vector<std::string> game = {"--gameDir", instance, "--assetsDir", instance + "/assets"};
  // Game arguments need the same treatment, since here the folder arrives as a whole element of
  // its own.
  EXPECT_TRUE(check_game_args(game, game, odd).ok());
}

TEST(JvmOptionPolicy, MainClassIsAJavaBinaryName) {
  // A "$" for an inner class, a leading underscore, letters beyond ASCII and a name without a
  // package are all valid in a Java class name.
  for (const char* main : {"net.minecraft.client.main.Main", "cpw.mods.bootstraplauncher.BootstrapLauncher",
                           "net.minecraft.launchwrapper.Launch", "a.Outer$Inner", "Main", "_x.$y1", "гра.Головна"})
    EXPECT_TRUE(check_main_class(main).ok()) << main;
  // Java reads a leading "-" or "@" before it looks for a class, so these are reported as JVM
  // options and not as bad class names.
  for (const char* main : {"-XX:OnError=id", "@/tmp/args", "-jar"}) {
    auto r = check_main_class(main);
    ASSERT_FALSE(r.ok()) << main;
    EXPECT_EQ(r.error(), std::string("Refused JVM option from the pack: ") + main +
                             " (Java would take this main class for an option)");
  }
  // Refused for their form: slashes and other characters no identifier may hold, empty parts as in
  // "a..b" and "a.", parts that begin with a digit as in "a.1b", and the empty name.
  for (const char* main : {"/elsewhere/Evil.java", "../Evil.java", "~/Evil", "evil/Main", "a..b", ".a", "a.", "",
                           "1a.B", "a.1b", "a b", "a;b", "a:b", "..", "C:\\Evil", "a\tb"}) {
    auto r = check_main_class(main);
    ASSERT_FALSE(r.ok()) << main;
    EXPECT_EQ(r.error(), std::string("Refused main class from the pack: ") + main +
                             " (a main class is a Java class name: identifiers joined by dots)");
  }
  // Java loads its own classes before any class path: a listed jar that
  // carries a class of these packages does not make it the pack's.
  for (const char* main : {"sun.security.tools.keytool.Main", "sun.tools.jcmd.JCmd", "com.sun.tools.javac.Main",
                           "jdk.internal.jshell.tool.JShellToolProvider", "sun.rmi.registry.RegistryImpl",
                           "jdk.jfr.internal.tool.Main", "javax.script.ScriptEngine", "java.lang.Object",
                           "sun.tools.jar.Main", "com.sun.tools.jdeps.Main", "jdk.nashorn.tools.Shell",
                           "org.w3c.dom.Node", "javafx.application.Application"}) {
    // These names are well formed, so only their package decides. The packages are those of Java
    // itself and of libraries that some Java versions bring along.
    auto r = check_main_class(main);
    ASSERT_FALSE(r.ok()) << main;
    EXPECT_EQ(r.error(), std::string("Refused main class from the pack: ") + main +
                             " (Java would run its own class of that name, not the pack's)");
  }
  // By its form this is a valid name, a class "java" in a package "Evil", so the identifier rule
  // lets it through and the ending needs a rule of its own.
  auto r = check_main_class("Evil.java");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Refused main class from the pack: Evil.java (Java would compile and run a source file of that name)");
}

TEST(JvmOptionPolicy, GameArgumentsStayInTheInstance) {
  const std::vector<std::string> used = {
      "--username", "{username}", "--uuid", "{uuid}", "--accessToken", "{access_token}", "--gameDir", "{game_dir}",
      "--assetsDir", "{assets_dir}", "--gameDir={game_dir}", "--assetIndex", "5", "--version", "1.20.1",
      "--versionType", "release", "--width", "854", "--server", "mc.example.net", "--port", "25565",
      "--quickPlayMultiplayer", "mc.example.net:25565", "--quickPlayPath", "quickPlay/log.json", "--launchTarget",
      "forgeclient", "--fml.forgeVersion", "47.2.0", "--tweakClass",
      "net.minecraftforge.fml.common.launcher.FMLTweaker", "--userProperties", "{}", "--demo", "{authlib_agent}",
      "--url=https://example.net/a/../b", "--mod", "file:{game_dir}/mods/a.jar", "--spawn", "minecraft:stone",
      "--mods", "mods/a.jar:mods/b.jar"};
  auto ok = check_game_args(used, filled(used), scope());
  EXPECT_TRUE(ok.ok()) << ok.error();

  // The last element of each list must be the refused one, because the expected error is built
  // from args.back(). Percent escapes are decoded before the place is judged: "file:%2Felsewhere"
  // means /elsewhere, and "%2e%2e" is "..". Backslashes count as separators, so "x:..\..\pack-2"
  // climbs out of the instance.
  const std::vector<std::vector<std::string>> refused = {
      {"--gameDir", "/elsewhere"},           {"--gameDir=/elsewhere"},         {"--gameDir", "~/elsewhere"},
      {"--assetsDir", "{game_dir}/../../assets"}, {"--gameDir", "../pack-2"}, {"--mods", "a.jar,/tmp/b.jar"},
      {"--gameDir", "file:/elsewhere"},      {"--gameDir", "{game_dir}:/elsewhere"},
      {"--gameDir", "FILE://localhost/elsewhere"}, {"--gameDir", "jar:file:{game_dir}/%2e%2e/x.jar!/"},
      {"--gameDir", "/data/vornmarch/instances/pack-10"}, {"--mods", "@/tmp/list.txt"},
      // Path lists behind made-up schemes, other forms of a place outside.
      {"-providerpath", "a:/elsewhere/evil.jar"}, {"-providerpath", "a://elsewhere/evil.jar"},
      {"--cp=mods/a.jar:/elsewhere/b.jar"}, {"--mods", "mods/a.jar:http://127.0.0.1/b.jar"},
      {"--gameDir", "file:%2Felsewhere"}, {"--gameDir", "File:///elsewhere"}, {"--gameDir", "x:..\\..\\pack-2"},
      {"--gameDir", "\\\\server\\share"}, {"-providerpath", "http:/elsewhere/evil.jar"},
      {"-providerpath", "jrt:/elsewhere/evil.jar"}, {"--mods", "mods/a.jar,FTP:/elsewhere"}};
  for (const auto& args : refused) {
    auto r = check_game_args(args, filled(args), scope());
    ASSERT_FALSE(r.ok()) << args.back();
    // There is one reason for all of these, also where the argument is a URL. The JVM options
    // above have a separate text for that case.
    EXPECT_EQ(r.error(),
              "Refused game argument from the pack: " + args.back() + " (it names a place outside the instance folder)");
  }
  // The game token is judged where the list carries it as a place, and not
  // shown; as the game's access token it is a text, whatever it looks like.
  auto token = check_game_args({"--accessToken", "{access_token}"}, {"--accessToken", "/x+Yz=="}, scope());
  // The token begins with a slash and looks like an absolute path. After --accessToken it is read
  // as plain text, so a sign-in whose token looks like this must not stop the launch.
  EXPECT_TRUE(token.ok()) << token.error();
  // The same placeholder after --gameDir is used as a folder, so here its value is judged like any
  // other place.
  const std::vector<std::string> written = {"--gameDir", "{access_token}"};
  auto r = check_game_args(written, {"--gameDir", "/elsewhere"}, scope());
  ASSERT_FALSE(r.ok());
  // The error names the placeholder and not "/elsewhere", which keeps a real token out of messages
  // and logs.
  EXPECT_EQ(r.error(),
            "Refused game argument from the pack: {access_token} (it names a place outside the instance folder)");
}

}  // namespace
}  // namespace vm::game
