@echo off
rem Builds the Java sample, and runs it when asked:
rem
rem   build.cmd               compiles into build\classes
rem   build.cmd run [ARGS]    compiles, then runs Main with ARGS
rem                           (READ-PASSWORD WRITE-PASSWORD LOGIN-TEXT)
rem
rem javac takes only files named *.java and the kit names the sample Main.JAVA,
rem so the sources are compiled from copies in build\src.  Nothing is
rem downloaded.  Settings (environment):
rem   JNA_JAR         jna.jar (default: jna.jar beside this file)
rem   HK_BUILD_DIR    where build\ goes (default: beside this file)
rem   HK_LIBRARY_DIR  the folders of the DLLs (default: the kit's RMX\BIN64 for
rem                   64-bit Java and RMX\BIN for 32-bit Java; this folder is
rem                   RMX\EXAMPLES\Java)
setlocal
set "HERE=%~dp0"
if not defined HK_BUILD_DIR set "HK_BUILD_DIR=%HERE%build"
if not defined JNA_JAR set "JNA_JAR=%HERE%jna.jar"
if not exist "%JNA_JAR%" (
  echo build.cmd: no JNA at %JNA_JAR%: put jna.jar beside build.cmd or set JNA_JAR 1>&2
  exit /b 1
)
if not exist "%HK_BUILD_DIR%\src" mkdir "%HK_BUILD_DIR%\src"
if not exist "%HK_BUILD_DIR%\classes" mkdir "%HK_BUILD_DIR%\classes"
copy /y "%HERE%Main.JAVA" "%HK_BUILD_DIR%\src\Main.java" >nul
if errorlevel 1 exit /b 1
copy /y "%HERE%HkLibrary.java" "%HK_BUILD_DIR%\src\HkLibrary.java" >nul
if errorlevel 1 exit /b 1
call javac -encoding UTF-8 %JAVAC_FLAGS% -cp "%JNA_JAR%" -d "%HK_BUILD_DIR%\classes" "%HK_BUILD_DIR%\src\Main.java" "%HK_BUILD_DIR%\src\HkLibrary.java"
if errorlevel 1 exit /b 1
if /i not "%~1"=="run" exit /b 0
if not defined HK_LIBRARY_DIR set "HK_LIBRARY_DIR=%HERE%..\..\BIN64;%HERE%..\..\BIN"
java -cp "%HK_BUILD_DIR%\classes;%JNA_JAR%" "-Djna.library.path=%HK_LIBRARY_DIR%" Main %2 %3 %4
