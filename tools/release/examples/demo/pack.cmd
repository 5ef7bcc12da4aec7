@echo off
rem Packs app\ into demo.exe with this kit's packer (or the one KAPRIX_PACK names).
setlocal
if not defined KAPRIX_PACK set "KAPRIX_PACK=%~dp0..\..\bin\kaprix-pack.exe"
cd /d "%~dp0"
"%KAPRIX_PACK%" -o demo.exe --main demo_app.dll app
