@echo off
rem Starts the demo publisher, then the program, and stops the publisher when the program ends.
cd /d "%~dp0"
start "lapimervan-demo-publisher" /min lapimervan-demo-publisher.exe
start "" /wait lapimervan.exe
taskkill /im lapimervan-demo-publisher.exe /f >nul 2>&1
