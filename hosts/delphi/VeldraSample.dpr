{ A host program: deletes one PLU from the scales of an IP list file and
  prints the job log's name.  VeldraSample scales.txt 7 }
program VeldraSample;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  SysUtils, VELDRADLL1;

var
  logName: AnsiString;
begin
  if ParamCount <> 2 then
  begin
    WriteLn('usage: VeldraSample IP_LIST PLU_NO');
    Halt(64);
  end;
  if sum(40, 2) <> 42 then
  begin
    WriteLn('sum(40, 2) = ', sum(40, 2));
    Halt(1);
  end;
  logName := TakeText(DeletePlu(PAnsiChar(AnsiString(ParamStr(1))), StrToInt(ParamStr(2))));
  WriteLn('DeletePlu: ', logName);
  if not FileExists('log_files/' + string(logName)) then
    Halt(1);
end.
