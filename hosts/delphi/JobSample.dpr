{ Two jobs at once in two work directories, one of them cancelled.

    JobSample NORTH SOUTH PRODUCTS

  Sends PRODUCTS to the scales of NORTH/ips.txt (SendPluFile) and, at the
  same time, to those of SOUTH/ips.txt one message each (SendPluJsonData);
  the south job is cancelled from its progress callback once a scale has
  acknowledged two products. Then prints each job's outcome and every
  scale's reason. Each directory holds dll_config_files, log_files, ips.txt
  and PRODUCTS. }
program JobSample;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads, cwstring,{$ENDIF} SysUtils, VELDRADLL1;

var
  cancelled: Integer = 0;

{ On the scale's thread: calls for one scale come in order, and the south
  job has one scale. }
procedure CancelMidTransfer(userData: Pointer; scaleAddress: PAnsiChar;
  phase, framesAcknowledged, framesTotal: Integer); stdcall;
begin
  if (phase = VELDRA_PHASE_SENDING) and (framesAcknowledged >= 2) and (cancelled = 0) then
  begin
    cancelled := 1;
    WriteLn('south ', AnsiString(scaleAddress), ': cancelling after ', framesAcknowledged,
      ' of ', framesTotal, ' products');
    VeldraCancelJob(PVeldraJob(userData));
  end;
end;

{ The job's console lines are not shown: two jobs' lines would mix. }
procedure DropLine(userData: Pointer; line: PAnsiChar); stdcall;
begin
end;

procedure Describe(const shop: string; job: PVeldraJob);
var
  report, outcome, ok, said, frame: UnicodeString;
  first, last: Integer;
begin
  report := Utf8Text(VeldraGetJobReport(job));
  outcome := ReportMember(report, 1, Length(report), 'outcome');
  if outcome = 'null' then
    outcome := '(no log)';
  WriteLn(shop, ': ', ReportMember(report, 1, Length(report), 'job'), ' ',
    ReportMember(report, 1, Length(report), 'log'), ': ', outcome);
  { One flat object per scale, in IP list order. }
  first := Pos('{"address"', report);
  while first > 0 do
  begin
    last := first;
    while report[last] <> '}' do
      Inc(last);
    ok := ReportMember(report, first, last, 'ok');
    if ok = 'true' then
      said := 'ok'
    else
      said := ReportMember(report, first, last, 'reason');
    frame := ReportMember(report, first, last, 'frame');
    if frame <> 'null' then
      said := said + ' at frame ' + frame;
    WriteLn(shop, ' ', ReportMember(report, first, last, 'address'), ': ', said, ', ',
      ReportMember(report, first, last, 'frames_acknowledged'), ' of ',
      ReportMember(report, first, last, 'frames_total'), ' frames acknowledged');
    first := Pos('{"address"', Copy(report, last, MaxInt));
    if first > 0 then
      first := first + last - 1;
  end;
end;

var
  north, south: PVeldraJob;
  products: AnsiString;
begin
  if ParamCount <> 3 then
  begin
    WriteLn('usage: JobSample NORTH SOUTH PRODUCTS');
    Halt(64);
  end;
  WriteLn('VELDRADLL1 ', AnsiString(VeldraGetVersion));
  north := VeldraCreateJob(PAnsiChar(AnsiString(ParamStr(1))));
  south := VeldraCreateJob(PAnsiChar(AnsiString(ParamStr(2))));
  products := AnsiString(ParamStr(3));
  VeldraSetJobLineCallback(north, DropLine, nil);
  VeldraSetJobLineCallback(south, DropLine, nil);
  VeldraSetJobProgressCallback(south, CancelMidTransfer, south);
  if (VeldraStartSendPluFile(north, 'ips.txt', PAnsiChar(products)) <> 0) or
    (VeldraStartSendPluJsonData(south, 'ips.txt', PAnsiChar(products)) <> 0) then
  begin
    WriteLn('a job did not start');
    Halt(1);
  end;
  if (VeldraWaitJob(north, 60000) <> 1) or (VeldraWaitJob(south, 60000) <> 1) then
  begin
    WriteLn('a job did not end within a minute');
    Halt(1);
  end;
  Describe('north', north);
  Describe('south', south);
  VeldraReleaseJob(north);
  VeldraReleaseJob(south);
end.
